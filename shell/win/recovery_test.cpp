// When the runtime's processes fail or a newer runtime comes, the windows go on: the stand-in
// raises what the runtime raises (a renderer that exits or hangs, a browser process that ends,
// NewBrowserVersionAvailable) and each window's page works again.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>

#include "standin_run.h"
#include "typed.h"

namespace vorn::test {
namespace {

using WinShellRecovery = StandInTest;
using Json = nlohmann::json;

shell::CommandTable echo_commands() {
    shell::CommandTable t;
    t.add("echo", shell::RunOn::Sync,
          shell::none([](const shell::Call& c) -> core::Result<shell::Json> { return c.args(); }));
    return t;
}

bool logged(const webview2::View& view, const std::string& entry) {
    return std::find(view.log.begin(), view.log.end(), entry) != view.log.end();
}

// Whether the view's page answers a call of the document `tag`, as `id`.
void expect_calls_work(StandInRun& s, int view, const std::string& tag, std::uint64_t id,
                       const std::string& uri = app_page) {
    s.post(view, call_text(tag, id, "echo", {{"n", id}}), uri);
    EXPECT_EQ(s.reply(view, id), Json({{"ok", {{"n", id}}}})) << "view " << view;
}

// Runs a task on the UI thread twice: whatever the shell posted there before has run by then.
void settle(StandInRun& s) {
    s.on_ui([] {});
    s.on_ui([] {});
}

// The index of the newest view of window `hwnd`, or -1.
int view_of(StandInRun& s, HWND hwnd) {
    for (int i = s.control().view_count() - 1; i >= 0; --i)
        if (s.control().view(i).parent == hwnd) return i;
    return -1;
}

shell::WindowOptions terminal(const std::string& label, bool visible) {
    shell::WindowOptions o;
    o.label = label;
    o.page = "terminal.html";
    o.title = label;
    o.visible = visible;
    return o;
}

TEST_F(WinShellRecovery, ARendererThatEndsOrHangsReloadsItsWindowsPage) {
    for (const int kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                           COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE}) {
        SCOPED_TRACE(kind);
        StandInRun shell;
        shell.app().set_commands(echo_commands());
        auto code = shell.run([kind](StandInRun& s) {
            s.on_ui([&] { ASSERT_TRUE(s.app().create_window(terminal("terminal-1", true))); });
            ASSERT_TRUE(s.control().wait_views(2, 20000));
            const std::string terminal_page = "http://vorn.localhost/terminal.html";
            ASSERT_TRUE(s.open(0));
            ASSERT_TRUE(s.open(1, terminal_page));
            expect_calls_work(s, 0, "main-before", 1);
            expect_calls_work(s, 1, "terminal-before", 1, terminal_page);

            s.control().process_failed(0, kind);
            ASSERT_TRUE(s.wait_until([&] { return logged(s.control().view(0), "Reload"); }));
            // The reload, as the runtime carries it out: a new document, whose calls work.
            ASSERT_TRUE(s.open(0));
            expect_calls_work(s, 0, "main-after", 2);
            // The other window's page was left as it was, and the same view goes on.
            settle(s);
            EXPECT_FALSE(logged(s.control().view(1), "Reload"));
            expect_calls_work(s, 1, "terminal-before", 2, terminal_page);
            EXPECT_EQ(s.control().view_count(), 2);
            EXPECT_FALSE(s.control().view(0).closed);
        });
        ASSERT_TRUE(code) << code.error().text();
    }
}

TEST_F(WinShellRecovery, ABrowserThatEndsGivesEveryWindowANewViewAHiddenOneWhenShown) {
    StandInRun shell;
    shell.app().set_commands(echo_commands());
    auto code = shell.run([](StandInRun& s) {
        s.on_ui([&] {
            ASSERT_TRUE(s.app().create_window(terminal("terminal-1", true)));
            ASSERT_TRUE(s.app().create_window(terminal("terminal-2", false)));
        });
        ASSERT_TRUE(s.control().wait_views(3, 20000));
        std::map<std::string, HWND> hwnd;
        for (int i = 0; i < 3; ++i) {
            wchar_t title[32] = {};
            GetWindowTextW(s.control().view(i).parent, title, 32);
            hwnd[std::string(title, title + wcslen(title))] = s.control().view(i).parent;
        }
        ASSERT_TRUE(s.open(0));
        expect_calls_work(s, 0, "before", 1);

        s.control().process_failed(1, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        // A new environment, and a new view in each shown window, set up as the first was.
        ASSERT_TRUE(s.control().wait_views(5, 20000));
        EXPECT_EQ(s.control().environment().count, 2);
        for (const char* shown : {"vorn", "terminal-1"}) {
            SCOPED_TRACE(shown);
            const int view = view_of(s, hwnd[shown]);
            ASSERT_GE(view, 3);
            EXPECT_EQ(s.control().view(view).environment, 1);
            ASSERT_TRUE(s.wait_until([&] { return !s.control().view(view).navigations.empty(); }));
            EXPECT_TRUE(s.control().view(view).visible);
        }
        for (int old = 0; old < 3; ++old) EXPECT_TRUE(s.control().view(old).closed) << old;
        const int main = view_of(s, hwnd["vorn"]);
        ASSERT_TRUE(s.open(main));
        expect_calls_work(s, main, "after", 1);

        // The hidden window has none until it is shown.
        settle(s);
        EXPECT_EQ(s.control().view_count(), 5);
        s.on_ui([&] { ASSERT_TRUE(s.app().show_window("terminal-2")); });
        ASSERT_TRUE(s.control().wait_views(6, 20000));
        EXPECT_EQ(s.control().view(5).parent, hwnd["terminal-2"]);
        EXPECT_EQ(s.control().view(5).environment, 1);
        s.on_ui([&] {
            EXPECT_EQ(s.app().window_labels(),
                      (std::vector<std::string>{"main", "terminal-1", "terminal-2"}));
        });
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST_F(WinShellRecovery, ANewerRuntimeIsTakenTheNextTimeNoWindowIsShown) {
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "main shown" : "main hidden");
        shell::AppConfig config = shell_test_config();
        config.main_window.visible = shown;
        StandInRun shell(config);
        shell.app().set_commands(echo_commands());
        auto code = shell.run([shown](StandInRun& s) {
            ASSERT_TRUE(s.open(0));
            const HWND main = s.control().view(0).parent;
            s.control().new_browser_version("131.0.2903.40");
            if (shown) {
                // While a window is shown its page is left alone.
                settle(s);
                EXPECT_EQ(s.control().environment().count, 1);
                EXPECT_FALSE(s.control().view(0).closed);
                expect_calls_work(s, 0, "shown", 1);
                s.on_ui([&] { ASSERT_TRUE(s.app().hide_window("main")); });
            }
            ASSERT_TRUE(s.wait_until([&] { return s.control().environment().count == 2; }));
            EXPECT_EQ(s.control().environment().browser_version, "131.0.2903.40");
            EXPECT_TRUE(s.control().view(0).closed);
            // Hidden, the window gets its view on the new runtime when it is shown.
            settle(s);
            EXPECT_EQ(s.control().view_count(), 1);
            s.on_ui([&] { ASSERT_TRUE(s.app().show_window("main")); });
            ASSERT_TRUE(s.control().wait_views(2, 20000));
            EXPECT_EQ(s.control().view(1).parent, main);
            EXPECT_EQ(s.control().view(1).environment, 1);
            ASSERT_TRUE(s.wait_until([&] { return !s.control().view(1).navigations.empty(); }));
            ASSERT_TRUE(s.open(1));
            expect_calls_work(s, 1, "renewed", 1);
        });
        ASSERT_TRUE(code) << code.error().text();
    }
}

// A view the runtime could not make: at the start the app cannot start, later the window gets
// one the next time it is shown.
TEST_F(WinShellRecovery, AViewThatCannotBeMadeIsTriedAgainWhenItsWindowIsShown) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        s.control().fail_next_controller(E_ABORT);
        s.on_ui([&] { ASSERT_TRUE(s.app().create_window(terminal("terminal-1", true))); });
        settle(s);
        settle(s);
        EXPECT_EQ(s.control().view_count(), 1);
        s.on_ui([&] {
            ASSERT_TRUE(s.app().has_window("terminal-1"));
            ASSERT_TRUE(s.app().hide_window("terminal-1"));
            ASSERT_TRUE(s.app().show_window("terminal-1"));
        });
        ASSERT_TRUE(s.control().wait_views(2, 20000));
        ASSERT_TRUE(s.wait_until([&] { return !s.control().view(1).navigations.empty(); }));
    });
    ASSERT_TRUE(code) << code.error().text();
}

}  // namespace
}  // namespace vorn::test
