/*
 * Derives the per-user folders from the home directory and keeps the tools folder on this
 * process's PATH. Most of the folder functions are plain joins below a home the caller passes in;
 * home_dir reads it from the environment, and home_folder and app_config_dir turn its empty result
 * into an error. ensure_bin_on_path splits PATH, compares the entries through same_path and writes
 * back a joined list, holding the mutex it shares with freeze_path.
 */
#include "folders.h"

#include <cstdlib>
#include <mutex>

#include "child_env.h"
#include "path_text.h"
#include "text.h"

namespace vorn::core {

std::optional<fs::path> home_dir() {
    const auto value = env_value(build_os() == Os::Windows ? "USERPROFILE" : "HOME");
    // An empty value would make every relative path below it land in the current folder.
    if (!value || value->empty()) return std::nullopt;
    return path_from_utf8(*value);
}

fs::path config_dir(const fs::path& home) {
    return home / ".config" / "vorn";
}

Result<fs::path> home_folder() {
    auto home = home_dir();
    if (!home) return CoreError::message("the home directory is not set");
    return *home;
}

Result<fs::path> app_config_dir() {
    auto home = home_folder();
    if (!home) return home.error();
    return config_dir(*home);
}

fs::path bin_dir(const fs::path& home) {
    return home / ".local" / "share" / "vorn" / "bin";
}

fs::path default_code_dir(const fs::path& home) {
    return home / "Code";
}

fs::path user_command_link(const fs::path& home) {
    return home / ".local" / "bin" / "vorn";
}

// Absolute text wins over home because operator/ drops its left side when the right side is
// absolute: "work" gives home/work, while "/srv/code" stays as it is. "~x" is no user lookup, just
// a folder name below home.
fs::path resolve_code_dir(const fs::path& home, std::string_view text) {
    const std::string t = trim(text);
    if (t.starts_with("~/")) return home / path_from_utf8(t.substr(2));
    if (t.empty()) return default_code_dir(home);
    if (t == "~") return home;
    return home / path_from_utf8(t);
}

std::vector<std::string> split_path_list(std::string_view value, Os os) {
    if (os != Os::Windows) {
        // An empty list has no entries, rather than one empty entry, which POSIX reads as the
        // current folder.
        if (value.empty()) return {};
        return split(value, ':');
    }
    std::vector<std::string> out;
    if (value.empty()) return out;
    std::string current;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') {
            // Quotes are dropped and only switch whether ';' separates. An unclosed quote takes
            // the rest of the value into one entry.
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // No separator follows the last entry, so it is added here; "a;" gives "a" and an empty entry.
    out.push_back(current);
    return out;
}

// None means an entry cannot be written in the list's syntax: one holding a quote on Windows, or a
// colon elsewhere.
std::optional<std::string> join_path_list(const std::vector<std::string>& entries, Os os) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& e = entries[i];
        if (i > 0) out += os == Os::Windows ? ';' : ':';
        if (os == Os::Windows) {
            if (e.find('"') != std::string::npos) return std::nullopt;
            if (e.find(';') != std::string::npos)
                out += '"' + e + '"';
            else
                out += e;
        } else {
            if (e.find(':') != std::string::npos) return std::nullopt;
            out += e;
        }
    }
    return out;
}

bool same_path(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    // A trailing separator shows up as an empty last component; skip those.
    auto skip_empty = [](fs::path::iterator& it, const fs::path& p) {
        while (it != p.end() && it->empty()) ++it;
    };
    while (true) {
        skip_empty(ia, a);
        skip_empty(ib, b);
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        // Parts are compared as native text, so letter case and ".." count and no link is
        // resolved.
        if (ia->native() != ib->native()) return false;
        ++ia;
        ++ib;
    }
}

namespace {
std::mutex path_lock;
bool path_frozen = false;
}  // namespace

void freeze_path() {
    std::lock_guard guard(path_lock);
    path_frozen = true;
}

void ensure_bin_on_path(const fs::path& home) {
    std::lock_guard guard(path_lock);
    const fs::path bin = bin_dir(home);
    const std::vector<std::string> entries =
        split_path_list(env_value("PATH").value_or(""), build_os());
    for (const std::string& e : entries) {
        if (same_path(path_from_utf8(e), bin)) return;
    }
    if (path_frozen) return;
    std::vector<std::string> rebuilt{utf8_from_path(bin)};
    rebuilt.insert(rebuilt.end(), entries.begin(), entries.end());
    auto joined = join_path_list(rebuilt, build_os());
    // A home such as "/a:b" cannot be listed on POSIX; PATH then stays as it was.
    if (!joined) return;
    set_env_value("PATH", *joined);
}

}  // namespace vorn::core
