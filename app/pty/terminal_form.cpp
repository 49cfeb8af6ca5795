/*
 * Picks the test by the platform passed in, not the one compiled for, and hands Windows entries on
 * to windows_entry_counts.
 */
#include "terminal_form.h"

namespace vorn::pty {

namespace fs = std::filesystem;

bool windows_entry_counts(const WindowsEntry& entry) {
    if (entry.attributes & attribute_directory) return false;
    // Tag 0x8000001B lacks the surrogate bit 0x20000000 and counts; 0xA000000C has it and does
    // not.
    return !(entry.attributes & attribute_reparse_point) ||
           !(entry.reparse_tag & reparse_name_surrogate);
}

bool has_form(const fs::path& candidate, core::Os os) {
    // Errors land here unread, so a failed lookup gives false instead of throwing.
    std::error_code ec;
    switch (os) {
        case core::Os::MacOs:
            return fs::is_directory(candidate, ec);
        case core::Os::Linux:
            return fs::is_regular_file(candidate, ec);
        case core::Os::Windows: {
            const auto entry = windows_entry(candidate);
            return entry && windows_entry_counts(*entry);
        }
    }
    return false;
}

}  // namespace vorn::pty
