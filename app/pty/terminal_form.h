#pragma once
// Whether a terminal application's program is there in the form its platform's table row
// takes: on macOS a folder (an application bundle), on Linux a regular file, both with links
// followed; on Windows an entry that, examined without following it, is neither a folder nor
// a link, so that application execution aliases (reparse points that are no links) count.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "host.h"

namespace vorn::pty {

bool has_form(const std::filesystem::path& candidate, core::Os os);

// An entry as Windows shows it, not followed: its FILE_ATTRIBUTE_* bits and, for a reparse
// point, its tag.
struct WindowsEntry {
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0;
};

inline constexpr std::uint32_t attribute_directory = 0x10;
inline constexpr std::uint32_t attribute_normal = 0x80;
inline constexpr std::uint32_t attribute_reparse_point = 0x400;
// Tags with this bit stand for another name: symbolic links and junctions.
inline constexpr std::uint32_t reparse_name_surrogate = 0x20000000;
inline constexpr std::uint32_t reparse_tag_symlink = 0xA000000C;

// Neither a folder nor a reparse point whose tag is a name surrogate.
bool windows_entry_counts(const WindowsEntry& entry);
// The entry at `candidate`; none when nothing is there or it cannot be examined. Where the
// program is not built for Windows, a symbolic link shows as Windows would show one.
std::optional<WindowsEntry> windows_entry(const std::filesystem::path& candidate);

}  // namespace vorn::pty
