// The page side of the shell through the real web view: served pages, their policy, the page
// interface and the origin rules.

#include <gtest/gtest.h>

#include "harness.h"
#include "page_probe.h"

namespace vorn::test {
namespace {

using Json = nlohmann::json;

TEST(ShellPage, PolicyBlocksInlineScriptsAndAdmitsTheAppsOwn) {
    ShellRun shell;
    EXPECT_EQ(shell.run([](ShellRun& s) {
        EXPECT_EQ(s.eval("main",
                         "return [window.pageScriptRan === true, window.inlineRan === undefined];"),
                  Json::array({true, true}));
        // eval is blocked as well: the policy admits no 'unsafe-eval'.
        EXPECT_EQ(s.eval("main", "try { eval('1'); return 'ran'; } catch (e) { return e.name; }"),
                  "EvalError");
        EXPECT_EQ(s.eval("main", "return [location.origin, isSecureContext];"),
                  Json::array({"vorn://localhost", true}));
    }),
              0);
}

TEST(ShellPage, PageInterfaceIsInjectedAndFrozen) {
    ShellRun shell;
    shell.run([](ShellRun& s) {
        EXPECT_EQ(s.eval("main", "return Object.keys(window.vornShell).sort();"),
                  Json::array({"Channel", "event", "invoke", "label", "webview"}));
        EXPECT_EQ(s.eval("main", "return vornShell.label;"), "main");
        EXPECT_EQ(s.eval("main",
                         "return [Object.isFrozen(vornShell), Object.isFrozen(vornShell.event),"
                         " Object.isFrozen(vornShell.webview)];"),
                  Json::array({true, true, true}));
        EXPECT_EQ(s.eval("main",
                         "vornShell.invoke = null; window.vornShell = 1;"
                         " return typeof vornShell.invoke;"),
                  "function");
    });
}

// Only a page whose address is the app's origin itself counts as the app's own: addresses
// that merely start with it or carry it in their query or fragment get no interface, and
// their calls are refused.
TEST(ShellPage, ForeignPagesGetNoInterfaceAndTheirCallsAreRefused) {
    ShellRun shell;
    shell.run([](ShellRun& s) {
        const struct {
            const char* base;
            bool own;
        } cases[] = {
            {"http://127.0.0.1/", false},
            {"data:text/html,x", false},
            {"vorn://localhostx", false},
            {"vorn://localhostx/", false},
            {"vorn://localhost.evil/", false},
            {"vorn://localhost@evil/", false},
            {"vorn://localhost:8080/", false},
            {"http://h/?vorn://localhost/", false},
            {"http://h/#vorn://localhost", false},
            {"vorn://localhost/", true},
            {"vorn://localhost/other.html?x=vorn://localhostx#top", true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.base);
            shell::load_foreign_page(s.app(), "main", "<p>elsewhere</p>", c.base);
            ASSERT_TRUE(s.wait_loaded("main"));
            EXPECT_EQ(s.eval("main", "return typeof window.vornShell;"),
                      c.own ? "object" : "undefined");
            Json reply = s.eval("main",
                                "const h = window.webkit.messageHandlers.vorn;"
                                "return JSON.parse(await h.postMessage("
                                "JSON.stringify({cmd: 'echo', args: {}})));");
            EXPECT_EQ(reply, c.own ? Json({{"err", "Command echo not found"}})
                                   : Json({{"err",
                                            "calls are only accepted from the app's own "
                                            "pages"}}));
        }
    });
}

TEST(ShellPage, NavigationOffTheAppOriginAndNewWindowsAreRefused) {
    ShellRun shell;
    shell.run([](ShellRun& s) {
        s.eval("main", "window.marker = 42; location.href = 'http://127.0.0.1:9/'; return 0;");
        s.pump(std::chrono::milliseconds(500));
        EXPECT_EQ(s.eval("main", "return [location.origin, window.marker];"),
                  Json::array({"vorn://localhost", 42}));
        EXPECT_EQ(s.eval("main", "return window.open('vorn://localhost/other.html') === null;"),
                  true);
        s.pump(std::chrono::milliseconds(300));
        EXPECT_EQ(s.app().window_labels(), std::vector<std::string>{"main"});
        // Within the app's origin pages may move on, and the new page gets the interface.
        s.eval("main", "location.href = 'vorn://localhost/other.html'; return 0;");
        s.pump(std::chrono::milliseconds(200));
        ASSERT_TRUE(s.wait_loaded("main"));
        EXPECT_EQ(s.eval("main", "return [document.title, typeof vornShell.invoke];"),
                  Json::array({"other", "function"}));
    });
}

}  // namespace
}  // namespace vorn::test
