/*
 * Converts through UTF-16, the native form of a Windows path, so no code page is involved.
 */
#include "path_text.h"
#include "wide_text.h"

namespace vorn::core {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(wide_from_utf8(text));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    return utf8_from_wide(path.native());
}

}  // namespace vorn::core
