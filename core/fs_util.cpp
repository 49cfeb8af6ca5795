#include "fs_util.h"

#include <cerrno>
#include <random>

namespace vorn::core {

std::string temp_file_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s = ".tmp-";
    for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
    return s;
}

Result<std::string> read_file(const fs::path& path) {
    auto r = read_file_if_exists(path);
    if (!r) return r.error();
    // 2 on both systems: ENOENT, and Windows' ERROR_FILE_NOT_FOUND.
    if (!*r) return CoreError::os(ENOENT);
    return std::move(**r);
}

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return CoreError::os(ec);
    return {};
}

fs::path normal_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path abs = p.is_absolute() ? p : fs::current_path(ec) / p;
    fs::path n = abs.lexically_normal();
    // A trailing separator is an empty last part; the path itself is kept, never its text,
    // which would change a name on the way (Windows: through the code page).
    if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
    return n;
}

bool path_within(const fs::path& inner, const fs::path& outer) {
    const fs::path a = normal_absolute(inner), b = normal_absolute(outer);
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ia == a.end() || *ia != *ib) return false;
    }
    return true;
}

}  // namespace vorn::core
