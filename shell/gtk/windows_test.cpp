// Windows by label through the real GTK windows: geometry, visibility, close requests and
// destruction reaching the window-event handler.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "harness.h"
#include "process_tree.h"

namespace vorn::test {
namespace {

using shell::WindowEvent;
using shell::WindowEventKind;

// Takes the main window and a second one through size, position, visibility and label lookups.
// Geometry changes go through the window system and are not in force when the call returns, so
// they are polled with wait_until.
TEST(ShellWindows, GeometryAndVisibilityByLabel) {
    ShellRun shell;
    shell.run([](ShellRun& s) {
        shell::App& app = s.app();
        ASSERT_TRUE(app.inner_size("main"));
        EXPECT_EQ(app.inner_size("main")->width, 520);
        EXPECT_EQ(app.inner_size("main")->height, 680);
        // The minimum size holds against a smaller request.
        ASSERT_TRUE(app.set_inner_size("main", {100, 100}));
        // The request for 100 x 100 ends at 380 x 520, the smallest size the main window accepts.
        EXPECT_TRUE(s.wait_until([&] {
            auto size = app.inner_size("main");
            return size->width == 380 && size->height == 520;
        }));

        shell::WindowOptions term;
        term.label = "terminal-1";
        term.page = "terminal.html?project=web";
        term.title = "vorn";
        term.width = 1000;
        term.height = 640;
        term.x = 48;
        term.y = 24;
        ASSERT_TRUE(app.create_window(term));
        ASSERT_TRUE(s.wait_loaded("terminal-1"));
        // Checks three things at once: the page was found although its address has a query, the
        // query reached the document, and the injected page script carries this window's label.
        EXPECT_EQ(
            s.eval("terminal-1", "return [document.title, location.search, vornShell.label];"),
            nlohmann::json::parse(R"(["terminal", "?project=web", "terminal-1"])"));
        EXPECT_TRUE(s.wait_until([&] {
            auto p = app.outer_position("terminal-1");
            return p && p->x == 48 && p->y == 24;
        }));
        ASSERT_TRUE(app.set_outer_position("terminal-1", {100, 120}));
        EXPECT_TRUE(s.wait_until([&] { return app.outer_position("terminal-1")->x == 100; }));
        EXPECT_EQ(*app.scale_factor("terminal-1"), 1);

        EXPECT_TRUE(app.is_window_visible("terminal-1"));
        ASSERT_TRUE(app.hide_window("terminal-1"));
        EXPECT_FALSE(app.is_window_visible("terminal-1"));
        // Focusing a hidden window is expected to show it again, without a call to show_window.
        ASSERT_TRUE(app.focus_window("terminal-1"));
        EXPECT_TRUE(app.is_window_visible("terminal-1"));

        EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "terminal-1"}));
        // The same options a second time must fail on the label, with an error naming it.
        auto twice = app.create_window(term);
        ASSERT_FALSE(twice);
        EXPECT_EQ(twice.error().text(), "a window labelled terminal-1 exists already");
        auto missing = app.show_window("terminal-9");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().text(), "there is no window labelled terminal-9");
    });
}

// A page is drawn through the engine's GPU compositor only in a window that asks for it: the
// main window's web process runs no compositor thread, a window made for WebGL's does.
TEST(ShellWindows, OnlyAWindowThatAsksForItIsComposited) {
    ShellRun shell;
    shell.run([](ShellRun& s) {
        ASSERT_TRUE(s.wait_loaded("main"));
        // Taken before the second window exists, so that a process found later and not in this
        // list can be put down to that window.
        const std::vector<pid_t> main_pages = web_processes_under(::getpid());
        ASSERT_FALSE(main_pages.empty());
        // Judges by thread names: a process counts as composited when one of its threads has
        // "Compositor" in its name.
        auto composited = [](pid_t pid) {
            const auto names = thread_names(pid);
            return std::any_of(names.begin(), names.end(), [](const std::string& n) {
                return n.find("Compositor") != std::string::npos;
            });
        };

        shell::WindowOptions term;
        term.label = "terminal-1";
        term.page = "terminal.html";
        term.gpu_compositing = true;
        ASSERT_TRUE(s.app().create_window(term));
        ASSERT_TRUE(s.wait_loaded("terminal-1"));
        const std::set<pid_t> before(main_pages.begin(), main_pages.end());
        pid_t terminal = 0;
        // Polled, because the compositor thread may start after the page reports itself loaded.
        // Zero stands for no such process found yet.
        EXPECT_TRUE(s.wait_until([&] {
            for (pid_t pid : web_processes_under(::getpid()))
                if (!before.contains(pid) && composited(pid)) terminal = pid;
            return terminal != 0;
        })) << "the window made for WebGL is not composited";
        // By now the main page has long been drawn, the way it always will be.
        for (pid_t pid : main_pages) EXPECT_FALSE(composited(pid)) << "main page in " << pid;
    });
}

// The handler refuses the first close request and lets the second through, and the recorded events
// must show just that.
TEST(ShellWindows, CloseRequestsAndDestructionReachTheHandler) {
    std::vector<std::pair<WindowEventKind, std::string>> events;
    // The handler captures this by reference, so setting it to false later changes its answer
    // without a new handler.
    bool keep_open = true;
    ShellRun shell;
    shell.app().on_window_event([&](shell::App&, const WindowEvent& e) {
        events.emplace_back(e.kind(), e.label());
        if (e.kind() == WindowEventKind::CloseRequested && keep_open) e.prevent_close();
    });
    shell.run([&](ShellRun& s) {
        shell::WindowOptions term;
        term.label = "terminal-2";
        term.page = "terminal.html";
        ASSERT_TRUE(s.app().create_window(term));

        ASSERT_TRUE(s.app().close_window("terminal-2"));
        // That a window does not close cannot be waited for, so the loop runs for 100 ms to give a
        // wrong close time to happen.
        s.pump(std::chrono::milliseconds(100));
        EXPECT_TRUE(s.app().has_window("terminal-2"));

        keep_open = false;
        ASSERT_TRUE(s.app().close_window("terminal-2"));
        EXPECT_TRUE(s.wait_until([&] { return !s.app().has_window("terminal-2"); }));
        using K = WindowEventKind;
        // The whole list is compared: one request for each close_window call, and a single
        // Destroyed after the one that was not prevented. It is read inside the run, before the
        // main window goes.
        EXPECT_EQ(events, (std::vector<std::pair<K, std::string>>{{K::CloseRequested, "terminal-2"},
                                                                  {K::CloseRequested, "terminal-2"},
                                                                  {K::Destroyed, "terminal-2"}}));
        // Emits to a window that is gone go nowhere.
        s.app().emit_to("terminal-2", "tick", nullptr);
        // Nothing is asserted about these emits; the test only has to get through them and the
        // pumping that follows.
        s.app().emit("tick", nullptr);
        s.pump(std::chrono::milliseconds(100));
    });
}

// A setup error is not an error of run() itself: run() returns a value, exit code 1, and the
// reason goes to stderr.
TEST(ShellWindows, AFailedSetupStopsTheProgramWithItsReport) {
    // Declared before env and app, so the folder is removed only after both are gone.
    TempDir home;
    ScopedEnv env("HOME", home.path().c_str());
    shell::App app(shell_test_config());
    app.on_setup([](shell::App&) -> core::Status { return core::CoreError::message("no tray"); });
    char name[] = "vorn_shell_tests";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    auto code = app.run(1, argv);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1);
    EXPECT_NE(err.find("vorn: setup failed: no tray\n"), std::string::npos) << err;
}

// The exit is requested from work handed to run_async, not from the setup callback itself, and 7
// must come back as the result of run().
TEST(ShellWindows, ExitEndsTheLoopWithItsCodeFromAnyThread) {
    ShellRun shell;
    shell::App& app = shell.app();
    // The Status of run_async becomes that of the setup, so if the work could not be started the
    // code would be 1, as in the test above, and not 7.
    app.on_setup([](shell::App& a) -> core::Status { return a.run_async([&a] { a.exit(7); }); });
    char name[] = "vorn_shell_tests";
    char* argv[] = {name, nullptr};
    auto code = app.run(1, argv);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7);
}

}  // namespace
}  // namespace vorn::test
