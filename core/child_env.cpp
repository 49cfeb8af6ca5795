/*
 * Works out which environment variables must change for a child when APPDIR names a folder, and
 * applies such changes to an environment. child_environment finds that folder and hands each
 * variable to clean_env_var, whose results form the change list; apply_environment then merges a
 * list into NAME=VALUE strings. Apart from the overload without arguments, which reads this
 * process's environment, the functions work only on what they are passed.
 */
#include "child_env.h"

#include <cstring>

#include "text.h"

namespace vorn::core {

std::optional<EnvChange> clean_env_var(const std::string& appdir, const std::string& name,
                                       const std::string& value) {
    if (name == "GTK_THEME") return EnvChange{name, std::nullopt};
    if (!is_valid_utf8(value)) return std::nullopt;
    if (value.find(appdir) == std::string::npos) return std::nullopt;
    std::string kept;
    bool any = false;
    for (const std::string& piece : split(value, ':')) {
        // With appdir "/tmp/.mount_x", "/tmp/.mount_x/usr/bin::/usr/bin:/bin" becomes
        // "/usr/bin:/bin". Empty pieces are dropped too, but only in a value that mentions the
        // folder.
        if (piece.empty() || piece.starts_with(appdir)) continue;
        if (any) kept += ':';
        kept += piece;
        any = true;
    }
    if (!any) return EnvChange{name, std::nullopt};
    return EnvChange{name, kept};
}

std::vector<EnvChange> child_environment(const EnvList& env) {
    std::vector<EnvChange> changes;
    const std::string* appdir_value = nullptr;
    for (const auto& [name, value] : env) {
        if (name == "APPDIR") {
            appdir_value = &value;
            break;
        }
    }
    if (!appdir_value || !is_valid_utf8(*appdir_value)) return changes;
    // "/tmp/.mount_x/" must also match a piece that is the bare folder. A value of slashes alone
    // ends up empty and stops below, since an empty prefix would match every piece.
    std::string appdir = *appdir_value;
    while (!appdir.empty() && appdir.back() == '/') appdir.pop_back();
    if (appdir.empty()) return changes;
    for (const auto& [name, value] : env) {
        if (auto change = clean_env_var(appdir, name, value)) changes.push_back(std::move(*change));
    }
    return changes;
}

std::vector<EnvChange> child_environment() {
    return child_environment(current_environment());
}

std::vector<std::string> apply_environment(const EnvList& env,
                                           const std::vector<EnvChange>& changes) {
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [name, value] : env) {
        const EnvChange* change = nullptr;
        for (const auto& c : changes) {
            // No break: when a name has several changes the last one wins, which lets callers
            // append overrides.
            if (c.first == name) change = &c;
        }
        if (!change) {
            out.push_back(name + "=" + value);
        } else if (change->second) {
            out.push_back(name + "=" + *change->second);
        }
    }
    // A change may set a variable the environment does not have yet.
    for (const auto& c : changes) {
        if (!c.second) continue;
        bool present = false;
        for (const auto& [name, value] : env) present = present || name == c.first;
        if (!present) out.push_back(c.first + "=" + *c.second);
    }
    return out;
}

}  // namespace vorn::core
