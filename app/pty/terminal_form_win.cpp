#include <windows.h>

#include "terminal_form.h"

namespace vorn::pty {

static_assert(attribute_directory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(attribute_normal == FILE_ATTRIBUTE_NORMAL);
static_assert(attribute_reparse_point == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(reparse_tag_symlink == IO_REPARSE_TAG_SYMLINK);
static_assert(IsReparseTagNameSurrogate(reparse_name_surrogate) &&
              !IsReparseTagNameSurrogate(IO_REPARSE_TAG_APPEXECLINK));

std::optional<WindowsEntry> windows_entry(const std::filesystem::path& candidate) {
    // Neither call follows a reparse point: an execution alias is shown as what it is.
    const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    WindowsEntry entry{attributes, 0};
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return entry;
    // The tag is in the find data's first reserved field, for reparse points only.
    WIN32_FIND_DATAW found;
    const HANDLE h = ::FindFirstFileW(candidate.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    ::FindClose(h);
    entry.reparse_tag = found.dwReserved0;
    return entry;
}

}  // namespace vorn::pty
