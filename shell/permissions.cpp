/*
 * Turns capabilities into a lookup table and answers whether a window may make a call or open an
 * address. admit_plugin_call finds the key, matches the label against that key's patterns and
 * gathers their scopes, which url_in_scopes then tests an address against. call_in_scope is a
 * separate check over its own list and does not read the table.
 */
#include "permissions.h"

namespace vorn::shell {

PermissionTable resolve_permissions(const std::vector<Capability>& capabilities) {
    PermissionTable table;
    for (const auto& cap : capabilities) {
        for (const auto& grant : cap.grants) {
            std::optional<std::size_t> scope;
            if (grant.scope) {
                // Taken before the push, so it names the element about to be added. An index stays
                // good when the vector grows; a pointer would not.
                scope = table.scopes.size();
                table.scopes.push_back(*grant.scope);
            }
            auto& entries = table.entries[grant.key];
            for (const auto& pattern : cap.windows) entries.push_back({pattern, scope});
        }
    }
    return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with one backtrack point: linear enough for labels and addresses.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and the rest is retried: for
            // a*b on axxb, mark goes 1, 2, 3 before b matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

core::Result<std::vector<const UrlScope*>> admit_plugin_call(const PermissionTable& table,
                                                             std::string_view key,
                                                             std::string_view label, bool local) {
    std::string refused =
        std::string(key) + " not allowed on window \"" + std::string(label) + "\"";
    if (!local) return core::CoreError::message(refused + ": the page is not one of the app's own");
    auto it = table.entries.find(key);
    if (it == table.entries.end()) return core::CoreError::message(refused);
    // These point into table.scopes, so the table must outlive them unchanged. The list stays
    // empty when the admitting entries carry no scope, and url_in_scopes then refuses every
    // address.
    std::vector<const UrlScope*> scopes;
    bool admitted = false;
    for (const auto& entry : it->second) {
        if (!glob_match(entry.window_pattern, label)) continue;
        admitted = true;
        if (entry.scope && *entry.scope < table.scopes.size())
            scopes.push_back(&table.scopes[*entry.scope]);
    }
    if (!admitted) return core::CoreError::message(refused);
    return scopes;
}

bool call_in_scope(const std::vector<CallScope>& scopes, std::string_view label,
                   std::string_view call) {
    bool scoped = false;
    for (const CallScope& scope : scopes) {
        if (!glob_match(scope.window_pattern, label)) continue;
        scoped = true;
        for (const std::string& allowed : scope.calls)
            if (allowed == call) return true;
    }
    // A window that no scope names is unrestricted.
    return !scoped;
}

bool url_in_scopes(const std::vector<const UrlScope*>& scopes, std::string_view url) {
    for (const UrlScope* scope : scopes)
        for (const auto& pattern : scope->allow)
            if (glob_match(pattern, url)) return true;
    return false;
}

}  // namespace vorn::shell
