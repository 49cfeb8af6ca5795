#pragma once
// Two questions before a code folder is first synced: does another sync session already
// cover it, and is it so large that the first sync takes a long time. Neither changes
// anything, and neither fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"

namespace vorn::core {

namespace fs = std::filesystem;

// Folders above this get the size note (strictly more; the note says 5 GB).
inline constexpr std::uint64_t code_folder_note_bytes = 5ULL * 1024 * 1024 * 1024;

std::optional<std::string> check_code_folder(HostSystem& host, const fs::path& code_dir);
std::optional<std::string> code_folder_size_note(const fs::path& code_dir);

// Path rules of a platform, as pure text functions so every platform's rules can be tested.
bool is_absolute_path_text(std::string_view path, Os os);
// Whether `inner` lies inside `outer` (or is it), component by component.
bool path_text_within(std::string_view inner, std::string_view outer, Os os);

}  // namespace vorn::core
