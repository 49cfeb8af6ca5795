/*
 * Checks the fixed configuration the shell starts with, without opening a window or running a
 * command. The tests read one shared configuration, built on first use, and compare its identity,
 * page policy and updater settings with literals or with the build's settings. The page tests go
 * on through its asset table, decompressing entries to look at the text that is really served. The
 * permission tests put a key, a window label and sometimes an address to the shell's own admission
 * functions, so they check decisions as well as table contents.
 */
#include "context.h"

#include <gtest/gtest.h>

#include "settings.h"

namespace vorn::test {

namespace {

// Built once, on the first call, and const, so no test can change what a later one sees. The
// configuration keeps only a pointer to the asset table, so the table must outlive it.
const shell::AppConfig& context() {
    static const shell::AppConfig c = app::app_context(app::app_assets());
    return c;
}

// The final true marks the call as coming from the app's own pages; Decisions passes false
// directly for the opposite case.
bool admitted(const std::string& key, const std::string& label) {
    return shell::admit_plugin_call(context().permissions, key, label, true).ok();
}

// Takes two steps: the label must first be admitted to open_url, which yields that window's
// scopes, and then the address must match one of them. A false result can come from either step.
bool url_admitted(const std::string& label, const std::string& url) {
    auto scopes =
        shell::admit_plugin_call(context().permissions, "plugin:opener|open_url", label, true);
    return scopes && shell::url_in_scopes(*scopes, url);
}

}  // namespace

TEST(AppContext, IdentityAndTheHiddenMainWindow) {
    const shell::AppConfig& c = context();
    EXPECT_EQ(c.product_name, "vorn");
    // Written out instead of using app_description, so changing that sentence means changing it
    // here too. The version below is a literal for the same effect.
    EXPECT_EQ(c.description,
              "The vorn laptop app: a tray app around vorn laptop connect, status and disconnect.");
    EXPECT_EQ(c.version, "1.4.4");
    EXPECT_EQ(c.app_id, settings::app_id);
    const shell::WindowOptions& w = c.main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "vorn");
    EXPECT_EQ(w.width, 520);
    EXPECT_EQ(w.height, 680);
    EXPECT_EQ(w.min_width, 380);
    EXPECT_EQ(w.min_height, 520);
    EXPECT_FALSE(w.x.has_value());
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(c.default_icon_png.empty());
}

TEST(AppContext, PolicyHasTheFourDirectivesInOrder) {
    // Compared as one string, so a reordered directive or a changed space fails.
    EXPECT_EQ(context().csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src ipc: ipc://localhost");
}

TEST(AppContext, UpdaterAsksTheUpdateServerOverHttpsWithTheBuildsKey) {
    const shell::UpdaterSettings& u = context().updater;
    ASSERT_EQ(u.endpoints.size(), 1u);
    // The placeholders are still unfilled at this stage; shell::updater_endpoint fills them,
    // giving for example a name ending in -appimage.json on Linux.
    EXPECT_EQ(u.endpoints[0], std::string(settings::update_base_url) +
                                  "/dl/vorn/stable/app/{{target}}-{{arch}}-{{bundle_type}}.json");
    EXPECT_EQ(u.pubkey, settings::update_pubkey);
    EXPECT_TRUE(u.require_signed_version);
}

TEST(AppContext, ServesTheMainPageFromTheAssetTable) {
    const shell::AssetTable& assets = *context().assets;
    // Asset keys start with a slash, while the main window's page is named without one.
    for (const char* key : {"/index.html", "/main.js", "/style.css", "/i18n.js", "/logo.svg"})
        EXPECT_NE(shell::find_asset(assets, key), nullptr) << key;
    auto page = shell::decompress_asset(*shell::find_asset(assets, "/index.html"));
    ASSERT_TRUE(page);
    // The page script comes after the dictionary, both appended by i18n.js.
    EXPECT_NE(page->find("<script src=\"i18n.js\"></script>"), std::string::npos);
    EXPECT_EQ(page->find("main.js"), std::string::npos);
}

// The pages are built with the build's settings in their texts: the dictionary keys, the
// markup and the scripts all carry the same host and suffix, and no setting is left unfilled.
TEST(AppContext, PagesCarryTheBuildSettings) {
    const shell::AssetTable& assets = *context().assets;
    for (const shell::AssetEntry& entry : assets.entries) {
        const std::string key = entry.key;
        if (key.starts_with("/vendor/")) continue;
        auto text = shell::decompress_asset(entry);
        ASSERT_TRUE(text) << key;
        // A placeholder newly used in the pages is caught only once its name is added to this
        // list.
        for (const char* name :
             {"{service}", "{suffix}", "{tailscale_download_url}", "{legal_notice}"})
            EXPECT_EQ(text->find(name), std::string::npos) << key << " " << name;
    }
    // Text that fails to decompress becomes an empty string, so the searches below find nothing
    // and their expectations fail.
    auto text_of = [&](const char* key) {
        auto text = shell::decompress_asset(*shell::find_asset(assets, key));
        return text ? *text : std::string();
    };
    const std::string sign_in = std::string("Sign in with ") + settings::service_host;
    EXPECT_NE(text_of("/index.html").find(sign_in + "</button>"), std::string::npos);
    EXPECT_NE(text_of("/i18n.js").find("\"" + sign_in + "\""), std::string::npos);
    EXPECT_NE(
        text_of("/main.js").find(std::string("const SUFFIX = \"") + settings::dns_suffix + "\""),
        std::string::npos);
    EXPECT_NE(text_of("/index.html").find(std::string("https://vorn-mail.") + settings::dns_suffix),
              std::string::npos);
}

TEST(PagePermissions, EveryKeyForBothWindowKindsButTheFolderDialog) {
    const shell::PermissionTable& table = context().permissions;
    // An exact count: granting or removing a key has to be matched here.
    EXPECT_EQ(table.entries.size(), 111u);
    for (const auto& [key, entries] : table.entries) {
        if (key == "plugin:dialog|open") {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].window_pattern, "main");
        } else {
            // Counts one entry for each window kind; which labels the patterns match is tested in
            // Decisions.
            EXPECT_EQ(entries.size(), 2u) << key;
        }
        EXPECT_EQ(key.find("updater"), std::string::npos) << key;
    }
}

TEST(PagePermissions, Decisions) {
    struct Case {
        const char* key;
        const char* label;
        bool admitted;
    };
    // The terminal rows show that the number matters: "terminal-7" is admitted but plain
    // "terminal" is not. "settings" belongs to neither window kind, so it is refused even a key
    // that main may use.
    const Case cases[] = {
        {"plugin:dialog|open", "main", true},
        {"plugin:dialog|open", "terminal-1", false},
        {"plugin:notification|notify", "terminal-7", true},
        {"plugin:notification|notify", "terminal", false},
        {"plugin:event|listen", "settings", false},
        {"plugin:event|listen", "main", true},
        {"plugin:window|set_title", "main", false},
        {"plugin:window|title", "main", true},
        {"plugin:window|title", "terminal-2", true},
        {"plugin:updater|check", "main", false},
        {"plugin:updater|download_and_install", "terminal-1", false},
        {"plugin:opener|open_path", "main", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(admitted(c.key, c.label), c.admitted) << c.key << " from " << c.label;
    // Pages from anywhere else are never admitted.
    EXPECT_FALSE(
        shell::admit_plugin_call(context().permissions, "plugin:event|listen", "main", false));
}

TEST(PagePermissions, AddressScopes) {
    const std::string service = settings::service_host;
    const std::string suffix = settings::dns_suffix;
    struct Case {
        const char* label;
        std::string url;
        bool admitted;
    };
    // For the main window the scheme and the exact form count: http to the service host is
    // refused, an added query spoils the github.com address, and the bitbucket.org one needs its
    // final slash. Terminal windows may open http and https pages on a host main is refused, but
    // not mailto.
    const Case cases[] = {
        {"main", "https://" + service + "/docs", true},
        {"main", "https://" + service + "/", true},
        {"main", "https://" + service, true},
        {"main", "http://" + service, false},
        {"main", "https://web." + suffix, true},
        {"main", "https://web." + suffix + "/login", true},
        {"main", "https://github.com/settings/ssh/new", true},
        {"main", "https://github.com/settings/ssh/new?title=vorn", false},
        {"main", "https://gitlab.com/-/user_settings/ssh_keys", true},
        {"main", "https://bitbucket.org/account/settings/ssh-keys/", true},
        {"main", "https://bitbucket.org/account/settings/ssh-keys", false},
        {"main", std::string(settings::tailscale_download_url), true},
        {"main", "https://example.org/", false},
        {"terminal-3", "https://example.org/x", true},
        {"terminal-3", "http://example.org/x", true},
        {"terminal-3", "mailto:someone@example.org", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(url_admitted(c.label, c.url), c.admitted) << c.url << " from " << c.label;
}

}  // namespace vorn::test
