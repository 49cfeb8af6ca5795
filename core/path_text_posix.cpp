/*
 * Copies the bytes unchanged both ways, since POSIX paths are plain bytes.
 */
#include "path_text.h"

namespace vorn::core {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(text);
}

std::string utf8_from_path(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace vorn::core
