// The view stays on the app's pages: what the stand-in runtime raises for navigations, frames,
// new windows, downloads and permissions, and what the shell answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "page_probe.h"
#include "standin_run.h"

namespace vorn::test {
namespace {

using WinShellNavigation = StandInTest;

TEST_F(WinShellNavigation, OnlyTheAppsPagesAreLoadedAndNothingElseIsLetOut) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        struct Case {
            const char* uri;
            bool goes_ahead;
        } loads[] = {
            {"http://vorn.localhost/index.html", true},
            {"http://vorn.localhost/other.html#part", true},
            {"http://vorn.localhost", true},
            {"https://evil.example/", false},
            {"http://vorn.localhost.evil/", false},
            {"http://vorn.localhost:8080/", false},
            {"https://vorn.localhost/", false},
            {"file:///C:/users/Public/page.html", false},
            {"about:blank", false},
            {"data:text/html,<p>hi</p>", false},
        };
        for (const auto& c : loads) EXPECT_EQ(s.open(0, c.uri), c.goes_ahead) << c.uri;

        // Handled, and no window made for it.
        EXPECT_TRUE(s.control().new_window(0, "https://evil.example/"));
        EXPECT_TRUE(s.control().new_window(0, "http://vorn.localhost/other.html"));
        // Frames go nowhere, not even to the app's own pages.
        EXPECT_TRUE(s.control().frame_navigation(0, "https://evil.example/"));
        EXPECT_TRUE(s.control().frame_navigation(0, "http://vorn.localhost/other.html"));
        EXPECT_TRUE(s.control().download(0, "http://vorn.localhost/page.js"));
        for (int kind :
             {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, COREWEBVIEW2_PERMISSION_KIND_CAMERA,
              COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
              COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
              COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION})
            EXPECT_EQ(s.control().permission(0, "http://vorn.localhost/index.html", kind),
                      COREWEBVIEW2_PERMISSION_STATE_DENY)
                << kind;
        EXPECT_EQ(s.control().view_count(), 1);
        EXPECT_EQ(s.app().window_labels(), std::vector<std::string>{"main"});
    });
    ASSERT_TRUE(code) << code.error().text();
}

// The tests' look into a page: a script goes to the runtime whole, and a page counts as loading
// from its window's making or its navigation's start to the navigation's end.
TEST_F(WinShellNavigation, TheProbeHandsScriptsToTheRuntimeAndTellsALoad) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        auto loading = [&] {
            bool out = false;
            s.on_ui([&] { out = shell::page_loading(s.app(), "main"); });
            return out;
        };
        EXPECT_TRUE(loading());
        ASSERT_TRUE(s.open(0));
        EXPECT_FALSE(loading());

        std::atomic<int> answered = 0;
        std::string value, missing;
        s.on_ui([&] {
            shell::evaluate_in_page(s.app(), "main", "return 1 + 1;",
                                    [&](core::Result<std::string> r) {
                                        value = r ? *r : "error: " + r.error().text();
                                        ++answered;
                                    });
            shell::evaluate_in_page(s.app(), "nothing", "return 1;",
                                    [&](core::Result<std::string> r) {
                                        missing = r ? *r : r.error().text();
                                        ++answered;
                                    });
        });
        ASSERT_TRUE(s.wait_until([&] { return answered == 2; }));
        s.on_ui([&] {
            EXPECT_EQ(value, "null");  // what the stand-in answers every script with
            EXPECT_EQ(missing, "there is no page in a window labelled nothing");
        });
        EXPECT_EQ(s.control().executed(0),
                  std::vector<std::string>{"(() => {\nreturn 1 + 1;\n})()"});
    });
    ASSERT_TRUE(code) << code.error().text();
}

// The tests' page from text (page_probe.h): loaded once past the guard, as a document of no
// origin, and the guard holds again for the next.
TEST_F(WinShellNavigation, APageFromTextLoadsOnceAndTheGuardHoldsAgain) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        s.on_ui([&] { shell::load_foreign_page(s.app(), "main", "<p>elsewhere</p>", ""); });
        ASSERT_TRUE(s.wait_until([&] {
            const auto log = s.control().view(0).log;
            return std::find(log.begin(), log.end(), "NavigationCompleted about:blank") !=
                   log.end();
        }));
        bool loading = true;
        s.on_ui([&] { loading = shell::page_loading(s.app(), "main"); });
        EXPECT_FALSE(loading);
        EXPECT_FALSE(s.open(0, "https://evil.example/"));
        EXPECT_TRUE(s.open(0));
    });
    ASSERT_TRUE(code) << code.error().text();
}

}  // namespace
}  // namespace vorn::test
