/*
 * Translates an unfollowed POSIX file status into Windows attribute bits, so has_form's Windows
 * case works here too.
 */
#include "terminal_form.h"

namespace vorn::pty {

namespace fs = std::filesystem;

std::optional<WindowsEntry> windows_entry(const fs::path& candidate) {
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(candidate, ec);
    if (ec || !fs::exists(s)) return std::nullopt;
    // A link to a folder also ends here, without the directory bit; its tag alone rules it out.
    if (fs::is_symlink(s)) return WindowsEntry{attribute_reparse_point, reparse_tag_symlink};
    if (fs::is_directory(s)) return WindowsEntry{attribute_directory, 0};
    return WindowsEntry{attribute_normal, 0};
}

}  // namespace vorn::pty
