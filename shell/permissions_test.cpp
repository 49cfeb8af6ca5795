/*
 * Exercises the glob matcher on its own, then the table that app_table resolves: its shape, the
 * admission of calls and the matching of addresses. The table tests each build their own copy, so
 * none depends on another's run. Cases sit in arrays of input and expected answer, and a failing
 * row prints its input.
 */
#include "permissions.h"

#include <gtest/gtest.h>

namespace vorn::shell {
namespace {

// A star may match nothing, so terminal-* takes "terminal-" but not "terminal", which lacks the
// hyphen. In a*b*c on aXbYbZc the second star takes YbZ, running past the later b.
TEST(Permissions, GlobMatching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"terminal-*", "terminal-7", true},
        {"terminal-*", "terminal-", true},
        {"terminal-*", "terminal", false},
        {"https://*.vorn.internal/*", "https://web.vorn.internal/a/b", true},
        {"https://*.vorn.internal/*", "https://vorn.internal/", false},
        {"https://*.vorn.internal", "https://a.evil.example/.vorn.internal", true},
        {"*", "", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Two capabilities that share some keys and differ in others, so a test can tell a key both kinds
// of window hold from one that main alone has. Only the opener grants carry a scope; the {} in the
// others leaves it unset.
PermissionTable app_table() {
    UrlScope main_scope{{"https://vorn.example", "https://vorn.example/*",
                         "https://*.vorn.internal", "https://*.vorn.internal/*",
                         "https://github.com/settings/ssh/new"}};
    UrlScope terminal_scope{{"https://*", "http://*"}};
    return resolve_permissions({
        {"main",
         {"main"},
         {{"plugin:event|listen", {}},
          {"plugin:window|title", {}},
          {"plugin:dialog|open", {}},
          {"plugin:opener|open_url", main_scope}}},
        {"terminal",
         {"terminal-*"},
         {{"plugin:event|listen", {}},
          {"plugin:window|title", {}},
          {"plugin:opener|open_url", terminal_scope}}},
    });
}

TEST(Permissions, ResolvedTableHasOneEntryPerGrantingWindowPattern) {
    PermissionTable t = app_table();
    // One pattern from main and one from terminal; the two scopes counted below come from the two
    // opener grants.
    EXPECT_EQ(t.entries.at("plugin:event|listen").size(), 2u);
    EXPECT_EQ(t.entries.at("plugin:dialog|open").size(), 1u);
    EXPECT_EQ(t.scopes.size(), 2u);
}

// Refusals come from a key nobody grants, a label no granting pattern matches, or a page that is
// not local. The last is tested before the table is read, so it is refused although main holds the
// key.
TEST(Permissions, CallsAreAdmittedByKeyWindowAndOrigin) {
    PermissionTable t = app_table();
    struct Case {
        const char* key;
        const char* label;
        bool local;
        const char* refusal;  // null: admitted
    } cases[] = {
        {"plugin:dialog|open", "main", true, nullptr},
        {"plugin:dialog|open", "terminal-1", true,
         "plugin:dialog|open not allowed on window \"terminal-1\""},
        {"plugin:event|listen", "terminal-7", true, nullptr},
        {"plugin:event|listen", "terminal", true,
         "plugin:event|listen not allowed on window \"terminal\""},
        {"plugin:event|listen", "settings", true,
         "plugin:event|listen not allowed on window \"settings\""},
        {"plugin:updater|check", "main", true,
         "plugin:updater|check not allowed on window \"main\""},
        {"plugin:window|set_title", "main", true,
         "plugin:window|set_title not allowed on window \"main\""},
        {"plugin:window|title", "terminal-2", true, nullptr},
        {"plugin:event|listen", "main", false,
         "plugin:event|listen not allowed on window \"main\": the page is not one of the app's "
         "own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.label);
        auto r = admit_plugin_call(t, c.key, c.label, c.local);
        if (!c.refusal) {
            EXPECT_TRUE(r);
        } else {
            // Ends the test here if the call was admitted, since the next line reads the error.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.refusal);
        }
    }
}

TEST(Permissions, TheOpenersAddressesAreBoundByTheWindowsScope) {
    // Must live to the end of the test: main and term hold pointers into its scopes.
    PermissionTable t = app_table();
    auto main = *admit_plugin_call(t, "plugin:opener|open_url", "main", true);
    auto term = *admit_plugin_call(t, "plugin:opener|open_url", "terminal-3", true);
    struct Case {
        const std::vector<const UrlScope*>* scopes;
        const char* url;
        bool allowed;
    } cases[] = {
        {&main, "https://vorn.example/docs", true},
        {&main, "https://vorn.example/", true},
        {&main, "https://vorn.example", true},
        {&main, "http://vorn.example", false},
        {&main, "https://web.vorn.internal/", true},
        {&main, "https://github.com/settings/ssh/new", true},
        {&main, "https://github.com/settings/ssh/new?x=1", false},
        {&main, "https://evil.example/", false},
        {&term, "https://anything.example/x", true},
        {&term, "http://127.0.0.1:3000/", true},
        {&term, "mailto:someone@vorn.example", false},
        {&term, "file:///etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_in_scopes(*c.scopes, c.url), c.allowed) << c.url;
    // The call is admitted, but its grant has no scope, so the list is empty and even an address
    // that main may open is refused.
    EXPECT_FALSE(url_in_scopes(*admit_plugin_call(t, "plugin:event|listen", "main", true),
                               "https://vorn.example"));
}

}  // namespace
}  // namespace vorn::shell
