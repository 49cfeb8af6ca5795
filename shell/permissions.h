#pragma once
// Which shell and plug-in commands ("plugin:<area>|<command>") a page may call: capabilities
// resolved into a permission table, consulted on every such call. The application's own
// commands never pass through here.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace vorn::shell {

// A list of allowed address patterns; "*" stands for any run of characters.
struct UrlScope {
    std::vector<std::string> allow;
};

struct Grant {
    std::string key;                // "plugin:opener|open_url"
    std::optional<UrlScope> scope;  // only the opener's open_url carries one
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;  // window-label patterns, "*" as wildcard
    std::vector<Grant> grants;         // admitted for local (app-origin) pages only
};

struct PermissionEntry {
    std::string window_pattern;
    std::optional<std::size_t> scope;  // index into PermissionTable::scopes
};

struct PermissionTable {
    std::map<std::string, std::vector<PermissionEntry>, std::less<>> entries;
    std::vector<UrlScope> scopes;
};

// Resolves capabilities into the table: one entry per key and window pattern that grants it.
PermissionTable resolve_permissions(const std::vector<Capability>& capabilities);

// "*" matches any run of characters, also none; every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Admits a "plugin:" call from window `label` of a page of the app's own origin (`local`):
// the scopes that apply to it, or the refusal text.
core::Result<std::vector<const UrlScope*>> admit_plugin_call(const PermissionTable& table,
                                                             std::string_view key,
                                                             std::string_view label, bool local);

// Windows whose pages may make only the calls listed (own commands and "plugin:" keys alike):
// a window that shows whatever a server prints gets no more than its page needs.
struct CallScope {
    std::string window_pattern;
    std::vector<std::string> calls;
};

// False when a scope's pattern matches `label` and no matching scope lists `call`.
bool call_in_scope(const std::vector<CallScope>& scopes, std::string_view label,
                   std::string_view call);

// True when `url` matches an allow entry of one of `scopes`.
bool url_in_scopes(const std::vector<const UrlScope*>& scopes, std::string_view url);

}  // namespace vorn::shell
