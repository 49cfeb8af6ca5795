#include "host.h"

namespace vorn::core {

std::string join_system_path(const std::string& root, const std::string& path) {
    std::size_t i = 0;
    while (i < path.size() && path[i] == '/') ++i;
    std::string out = root;
    if (i == path.size()) return out;
    if (out.empty() || out.back() != '/') out += '/';
    out += path.substr(i);
    return out;
}

}  // namespace vorn::core
