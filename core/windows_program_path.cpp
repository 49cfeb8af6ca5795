/*
 * Looks a bare program name up along a PATH value that is first picked out of a list of
 * environment entries. Both functions work on strings alone and ask the caller's `is_file` about
 * the disk.
 */
#include "windows_program_path.h"

#include "folders.h"

namespace vorn::core {

namespace {

bool same_name_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string windows_path_of_environment(const std::vector<std::string>& entries) {
    std::string value;
    for (const std::string& e : entries) {
        // The first '=' ends the name, so a value may hold more of them. When several entries
        // match, the last one wins.
        const auto eq = e.find('=');
        if (eq != std::string::npos && same_name_ascii(std::string_view(e).substr(0, eq), "PATH"))
            value = e.substr(eq + 1);
    }
    return value;
}

std::optional<std::string> find_windows_program(
    std::string_view program, std::string_view path_value,
    const std::function<bool(const std::string&)>& is_file) {
    if (program.empty()) return std::nullopt;
    if (program.find_first_of("\\/:") != std::string_view::npos) return std::string(program);
    std::string name(program);
    if (name.find('.') == std::string::npos) name += ".exe";
    for (const std::string& folder : split_path_list(path_value, Os::Windows)) {
        if (folder.empty()) continue;
        const char last = folder.back();
        // A folder that ends in a separator gets no second one: `C:\second\` and `C:\second` both
        // give `C:\second\ssh.exe`.
        std::string candidate = folder + (last == '\\' || last == '/' ? "" : "\\") + name;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace vorn::core
