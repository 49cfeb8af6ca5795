// Start-up against the stand-in runtime: the environment and its data folder, one view per
// window set up before its page is asked for, and a machine without the runtime.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "engine_settings.h"
#include "page_transport.h"
#include "single_instance.h"
#include "standin_run.h"
#include "wide_text.h"

namespace vorn::test {
namespace {

using WinShellStartup = StandInTest;

// Reads the process's variable through Windows rather than the C runtime. The buffer holds the
// longest value Windows allows, and on success the returned length leaves out the terminator, so
// resizing to it gives the exact text. A length of 0 covers both an absent and an empty variable,
// and both read as "<unset>".
std::string environment_variable(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return "<unset>";
    value.resize(n);
    return core::utf8_from_wide(value);
}

// Position of the first equal entry, or the log's size when there is none. An absent entry
// therefore sorts after every present one, and a "comes before" check on it fails as it should.
std::size_t log_index(const webview2::View& view, const std::string& entry) {
    return static_cast<std::size_t>(std::find(view.log.begin(), view.log.end(), entry) -
                                    view.log.begin());
}

// Takes a snapshot of the view once the app is up, then uses positions in its log to prove order:
// whatever the page relies on must have a smaller index than the Navigate entry.
TEST_F(WinShellStartup, TheViewIsSetUpAndItsScriptAddedBeforeThePageIsAskedFor) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        const webview2::Environment environment = s.control().environment();
        EXPECT_TRUE(environment.made);
        EXPECT_FALSE(environment.options);
        EXPECT_EQ(environment.browser_folder, "");
        EXPECT_EQ(environment.user_data_folder,
                  environment_variable(L"LOCALAPPDATA") + "\\com.example.vorn.shelltest\\WebView2");

        ASSERT_EQ(s.control().view_count(), 1);
        const webview2::View view = s.control().view(0);
        wchar_t title[32] = {};
        GetWindowTextW(view.parent, title, 32);
        EXPECT_EQ(std::wstring(title), L"vorn");
        EXPECT_EQ(view.scripts, std::vector<std::string>{shell::win::page_script("main")});
        EXPECT_EQ(view.navigations, std::vector<std::string>{app_page});
        const int all = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
        // The two wide filters bring requests for other origins to the app's handler as well,
        // which is what lets it refuse them instead of leaving them to the network.
        EXPECT_EQ(view.filters,
                  (std::vector<std::pair<std::string, int>>{
                      {"http://vorn.localhost/*", all}, {"http://*", all}, {"https://*", all}}));

        const std::size_t navigate = log_index(view, std::string("Navigate ") + app_page);
        // Must hold before the comparisons below: a missing Navigate would give the log's size,
        // and every entry that is present would then seem to come before it.
        ASSERT_LT(navigate, view.log.size());
        // The completion is what counts, not the call: adding a script is asynchronous, and a page
        // asked for earlier could load without it.
        EXPECT_LT(log_index(view, "AddScriptToExecuteOnDocumentCreated.completed"), navigate);
        EXPECT_LT(log_index(view, "add_WebMessageReceived"), navigate);
        EXPECT_LT(log_index(view, "add_NavigationStarting"), navigate);
        EXPECT_LT(log_index(view, "add_WebResourceRequested"), navigate);

        // Each setting as the view ends up with it, put before the page is asked for.
        const std::pair<const char*, int> expected[] = {
            {"IsScriptEnabled", 1},           {"IsWebMessageEnabled", 1},
            {"AreDevToolsEnabled", 0},        {"AreDefaultContextMenusEnabled", 0},
            {"AreHostObjectsAllowed", 0},     {"IsZoomControlEnabled", 0},
            {"IsStatusBarEnabled", 0},        {"AreBrowserAcceleratorKeysEnabled", 0},
            {"IsPasswordAutosaveEnabled", 0}, {"IsGeneralAutofillEnabled", 0},
            {"IsPinchZoomEnabled", 0},        {"IsSwipeNavigationEnabled", 0},
        };
        // A setting may be written more than once; later writes replace earlier ones here, so the
        // map ends with the values in force.
        std::map<std::string, int> last;
        for (const auto& [name, value] : view.settings) last[name] = value;
        for (const auto& [name, value] : expected) {
            SCOPED_TRACE(name);
            // Stops before the lookup below, which would insert a missing name as 0, match the
            // settings expected to be off and spoil the final count.
            ASSERT_TRUE(last.count(name));
            EXPECT_EQ(last[name], value);
            EXPECT_LT(log_index(view, "put_" + std::string(name) + " " + std::to_string(value)),
                      navigate);
        }
        // Any setting the app writes beyond the table fails here, so a new one has to be added to
        // the table with its expected value.
        EXPECT_EQ(last.size(), std::size(expected));
    });
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, 0);
}

// Both apps live in this process and share one configuration, and so one app id. The second run
// must therefore find the first and end with 0 instead of starting up.
TEST_F(WinShellStartup, ALaterLaunchHandsItsArgumentsToTheRunningAppAndEnds) {
    StandInRun shell;
    std::vector<std::string> launch;
    std::string folder;
    shell.app().on_second_instance(
        [&](shell::App&, const std::vector<std::string>& args, const std::string& cwd) {
            launch = args;
            folder = cwd;
        });
    auto code = shell.run([&](StandInRun& s) {
        shell::App later(shell_test_config());
        // Writable arrays, since argv takes char pointers that are not const. The accented letter
        // in the address checks that UTF-8 survives the hand-over.
        char name[] = "vorn", hidden[] = "--hidden", url[] = "vorn://open?x=\xC3\xA9";
        char* argv[] = {name, hidden, url, nullptr};
        auto ended = later.run(3, argv);
        ASSERT_TRUE(ended) << ended.error().text();
        EXPECT_EQ(*ended, 0);
        // The single-instance window replies before it calls the launch handler, so the later run
        // can return while these variables are still unset. Checking them on the UI thread, where
        // the handler runs, avoids that race.
        s.on_ui([&] {
            EXPECT_EQ(launch, (std::vector<std::string>{"vorn", "--hidden", url}));
            EXPECT_EQ(folder, std::filesystem::current_path().string());
        });
        // The later launch added no view of its own.
        EXPECT_EQ(s.control().view_count(), 1);
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST(WinShellNoRuntime, RunFailsWithItsTextAndMakesNoWindow) {
    StandInRun shell;
    shell.control().set_runtime_installed(false);
    // Stays false only if the run gives up before it reaches the setup callback.
    bool set_up = false;
    shell.app().on_setup([&set_up](shell::App&) -> core::Status {
        set_up = true;
        return {};
    });
    char name[] = "vorn_shell_tests";
    char* argv[] = {name, nullptr};
    auto code = shell.app().run(1, argv);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().text(), "the WebView2 runtime is not installed");
    EXPECT_FALSE(set_up);
    EXPECT_FALSE(shell.control().environment().made);
    EXPECT_EQ(shell.control().view_count(), 0);
    EXPECT_FALSE(shell.app().has_window("main"));
    // This searches the top-level windows of the whole desktop, so a window of this class left by
    // another process would fail the check too.
    EXPECT_EQ(FindWindowW(L"vorn.shell.window", nullptr), nullptr);
}

// The runtime fails the environment or the main window's view as it does: in the completion,
// after the call succeeded. Either ends the run with the text, as a missing runtime does.
TEST_F(WinShellStartup, AViewOrEnvironmentThatFailsLaterEndsTheRunWithItsText) {
    const HRESULT failure = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    // Each failure gets a fresh run, and both must meet the same expectations.
    for (const bool environment : {true, false}) {
        SCOPED_TRACE(environment ? "environment" : "main window's view");
        StandInRun shell;
        if (environment)
            shell.control().fail_next_environment(failure);
        else
            shell.control().fail_next_controller(failure);
        // A run that went on regardless is ended, so that the case fails rather than waits.
        std::mutex mutex;
        std::condition_variable ended;
        bool over = false;
        // Waits on the flag rather than on the notification alone, so a run that ends before this
        // thread starts waiting is still noticed. After 30 seconds it makes the app exit with 0,
        // which turns the result into a value and fails the check that expects an error.
        std::thread guard([&] {
            std::unique_lock lock(mutex);
            if (!ended.wait_for(lock, std::chrono::seconds(30), [&] { return over; }))
                shell.app().exit(0);
        });
        char name[] = "vorn_shell_tests";
        char* argv[] = {name, nullptr};
        auto code = shell.app().run(1, argv);
        {
            // Set under the lock, so the change cannot fall between the guard's test of the flag
            // and its going to sleep.
            std::lock_guard lock(mutex);
            over = true;
        }
        ended.notify_all();
        // Joined before any assertion that can leave the function: destroying a joinable thread
        // ends the process, and the guard uses locals of this iteration.
        guard.join();
        ASSERT_FALSE(code) << "ran on, and ended with " << *code;
        const std::string text = code.error().text();
        EXPECT_TRUE(text.starts_with("the web view cannot start: ")) << text;
        // The Windows error code for denied access is 5; wrapped as an HRESULT it gains the
        // failure bit and the Win32 facility, giving 0x80070005.
        EXPECT_TRUE(text.ends_with(" [0x80070005]")) << text;
        EXPECT_EQ(shell.control().view_count(), 0);
    }
}

// Unlike a web view that cannot start, a failed setup is not returned as an error: the run yields
// a value, the exit status 1.
TEST_F(WinShellStartup, AFailedSetupEndsTheRunWithOne) {
    StandInRun shell;
    shell.app().on_setup(
        [](shell::App&) -> core::Status { return core::CoreError::message("no context"); });
    char name[] = "vorn_shell_tests";
    char* argv[] = {name, nullptr};
    auto code = shell.app().run(1, argv);
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, 1);
}

// The installer's request to quit, there before the web view's environment is: WM_QUIT comes
// after every message posted before it, the environment's completion too, which then must
// start nothing. The request is posted as the single-instance window is made.
namespace quit_first {
// Globals, because a hook procedure is a plain function with no argument for context. Both must be
// set before the hook is installed.
std::wstring listening_class;
UINT request = 0;
// Called while a window is being created, when its handle already accepts posted messages. The
// request waits in the thread's queue until the app pumps, by which time the window is complete.
LRESULT CALLBACK on_window(int code, WPARAM window, LPARAM details) {
    wchar_t name[128] = {};
    if (code == HCBT_CREATEWND && GetClassNameW(reinterpret_cast<HWND>(window), name, 128) &&
        listening_class == name)
        PostMessageW(reinterpret_cast<HWND>(window), request, 0, 0);
    // A nonzero result would stop the window from being created, so the decision is passed along
    // unchanged.
    return CallNextHookEx(nullptr, code, window, details);
}
}  // namespace quit_first

TEST_F(WinShellStartup, AQuitAskedForBeforeTheWebViewStartsEndsTheRunWithNothingMade) {
    StandInRun shell;
    bool set_up = false;
    shell.app().on_setup([&set_up](shell::App&) -> core::Status {
        set_up = true;
        return {};
    });
    const std::string app_id = shell_test_config().app_id;
    quit_first::listening_class = shell::win::single_instance_window_class(app_id);
    // Windows gives the same number for the same name, so this matches the message the app
    // registers for itself.
    quit_first::request = RegisterWindowMessageW(shell::win::quit_message_name(app_id).c_str());
    // Limited to this thread, which is the one that calls run below and so makes the window.
    HHOOK hook = SetWindowsHookExW(WH_CBT, quit_first::on_window, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    char name[] = "vorn_shell_tests";
    char* argv[] = {name, nullptr};
    auto code = shell.app().run(1, argv);
    // Removed before the assertions, so that a failing one cannot leave the hook in place for
    // later tests.
    UnhookWindowsHookEx(hook);
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, 0);
    // The environment was still made, yet neither setup nor a view followed from its completion.
    EXPECT_TRUE(shell.control().environment().made);
    EXPECT_FALSE(set_up);
    EXPECT_EQ(shell.control().view_count(), 0);
    EXPECT_FALSE(shell.app().has_window("main"));
}

// Release builds drop them: they would give the runtime a debugging port, another browser or
// another data folder.
TEST(WinShellEngineSettings, EveryWebView2VariableIsRemovedAndNothingElse) {
    // The mixed-case row shows that case does not matter, and the row starting with X that the
    // name must begin with the prefix, not merely contain it.
    struct Case {
        const wchar_t* name;
        bool removed;
    } cases[] = {
        {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", true},
        {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", true},
        {L"WEBVIEW2_USER_DATA_FOLDER", true},
        {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", true},
        {L"WebView2_Pipe_For_Script_Debugger", true},
        {L"XWEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", false},
        {L"VORN_KEPT", false},
    };
    // This call changes both the C runtime's copy of the environment and the process's own, so the
    // removal has to reach both.
    for (const auto& c : cases) ASSERT_EQ(_wputenv_s(c.name, L"--remote-debugging-port=9222"), 0);
    shell::forget_engine_debug_settings();
    for (const auto& c : cases) {
        SCOPED_TRACE(core::utf8_from_wide(c.name));
        const std::string seen = environment_variable(c.name);
        // The runtime's copy is checked apart from the Windows one above, since clearing only one
        // would leave the value visible through the other.
        const char* crt = _wgetenv(c.name) ? "set" : "unset";
        if (c.removed) {
            EXPECT_EQ(seen, "<unset>");
            EXPECT_STREQ(crt, "unset");
        } else {
            EXPECT_EQ(seen, "--remote-debugging-port=9222");
            EXPECT_STREQ(crt, "set");
            _wputenv_s(c.name, L"");
        }
    }
}

}  // namespace
}  // namespace vorn::test
