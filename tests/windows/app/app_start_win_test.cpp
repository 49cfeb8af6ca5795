// The real vorn-laptop-app.exe under wine, started and ended as a user and a second launch
// would: a copy in a folder of its own with the stand-in runtime beside it (or the SDK's real
// loader, which finds no runtime), under a profile of the test's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_child.h"
#include "folders.h"
#include "launch_message.h"
#include "path_text.h"
#include "settings.h"
#include "single_instance.h"
#include "temp_dir.h"
#include "testdata/refusing_copy.h"
#include "wide_text.h"
#include "windows_command_line.h"
#include "windows_of.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto start_limit = 60s;

fs::path built_app() {
    return build_dir() / "app" / "vorn-laptop-app.exe";
}

// One start of the copy, its standard output and error in a file or a pipe; with neither,
// without any standard handles, as Explorer starts a windowed program.
class AppProcess {
  public:
    struct ToPipe {};

    AppProcess(const fs::path& program, const std::string& args, const fs::path& stderr_file) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!stderr_file.empty()) {
            err_ = ::CreateFileW(stderr_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (err_ == INVALID_HANDLE_VALUE) return;
        }
        start(program, args);
    }
    AppProcess(const fs::path& program, const std::string& args, ToPipe) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        if (!::CreatePipe(&read_, &write, &inherit, 0)) return;
        ::SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        err_ = write;
        start(program, args);
        // Only the app holds the writing end now: its end is the pipe's.
        ::CloseHandle(err_);
        err_ = INVALID_HANDLE_VALUE;
    }
    ~AppProcess() {
        if (process_) {
            if (!ended(0ms)) ::TerminateProcess(process_, 99);
            ::CloseHandle(process_);
        }
        if (err_ != INVALID_HANDLE_VALUE) ::CloseHandle(err_);
        if (read_) ::CloseHandle(read_);
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    bool ended(std::chrono::milliseconds limit) const {
        return ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }
    // The exit code once it ends within `limit`.
    std::optional<DWORD> exit_code(std::chrono::milliseconds limit) const {
        if (!ended(limit)) return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return code;
    }
    // Waits for `condition` while the process runs, each look a short wait on its end.
    template <class Condition>
    bool while_running(Condition condition, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline || ended(20ms)) return condition();
        }
        return true;
    }

    // What came through the pipe, to its end.
    std::string piped() const {
        std::string out;
        char buffer[4096];
        DWORD n = 0;
        while (read_ && ::ReadFile(read_, buffer, sizeof buffer, &n, nullptr) && n > 0)
            out.append(buffer, n);
        return out;
    }

  private:
    void start(const fs::path& program, const std::string& args) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = err_ == INVALID_HANDLE_VALUE ? nullptr : err_;
        si.hStdError = si.hStdOutput;
        std::wstring line = core::wide_from_utf8(
            core::windows_command_line(core::utf8_from_path(program), {}) + args);
        PROCESS_INFORMATION pi{};
        if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             program.parent_path().c_str(), &si, &pi)) {
            process_ = pi.hProcess;
            pid_ = pi.dwProcessId;
            ::CloseHandle(pi.hThread);
        }
    }

    HANDLE err_ = INVALID_HANDLE_VALUE;
    HANDLE read_ = nullptr;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// A copy of the app beside the command and `loader` as WebView2Loader.dll, and a profile.
struct AppCopy {
    TempDir dir;
    fs::path folder = dir / "program";
    fs::path program = folder / "vorn-laptop-app.exe";
    fs::path profile = dir / "profile";
    fs::path local = profile / "AppData" / "Local";
    fs::path roaming = profile / "AppData" / "Roaming";
    ScopedEnv home;
    ScopedEnv local_env;
    ScopedEnv roaming_env;

    explicit AppCopy(const fs::path& loader)
        : home("USERPROFILE", core::utf8_from_path(profile).c_str()),
          local_env("LOCALAPPDATA", core::utf8_from_path(local).c_str()),
          roaming_env("APPDATA", core::utf8_from_path(roaming).c_str()) {
        // The app's first window would start wine's desktop as a child of the app, holding
        // what the app inherited (its standard error) open after it ended: started here first.
        ::GetDesktopWindow();
        fs::create_directories(folder);
        fs::create_directories(local);
        fs::create_directories(roaming);
        fs::copy_file(built_app(), program);
        fs::copy_file(build_dir() / "app" / "vorn-cli.exe", folder / "vorn-cli.exe");
        fs::copy_file(loader, folder / "WebView2Loader.dll");
    }
};

// One "WebResourceResponse <context> <uri> <status> <body bytes> <Content-Type>" line of the
// stand-in runtime's trace: the shell's answer to a request of the loaded page.
struct Answer {
    std::string context, uri;
    int status = 0;
    std::size_t bytes = 0;
    std::string type;
};

std::vector<Answer> answers_in(const std::string& trace) {
    std::vector<Answer> out;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        Answer a;
        if (!(words >> word) || word != "WebResourceResponse" ||
            !(words >> a.context >> a.uri >> a.status >> a.bytes))
            continue;
        std::getline(words >> std::ws, a.type);
        out.push_back(a);
    }
    return out;
}

// The app's main window ("vorn"), in process `pid`, shown or not.
HWND main_window_of(DWORD pid) {
    HWND found = nullptr;
    while ((found = ::FindWindowExW(nullptr, found, L"vorn.shell.window", L"vorn"))) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(found, &owner);
        if (owner == pid) return found;
    }
    return nullptr;
}

// The hidden tray window that the app's icon belongs to, in process `pid`.
HWND tray_window_of(DWORD pid) {
    HWND found = nullptr;
    while ((found = ::FindWindowExW(nullptr, found, L"vorn.NotifyTray", nullptr))) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(found, &owner);
        if (owner == pid) return found;
    }
    return nullptr;
}

TEST(AppStartWin, StartsHiddenInTheTrayTakesASecondLaunchAndQuitsFromTheMenu) {
    // The stand-in as built (the copies beside other test programs follow their own builds).
    AppCopy copy(build_dir() / "tests" / "windows" / "webview2_standin" / "bin" /
                 "WebView2Loader.dll");
    const fs::path trace = copy.dir / "trace.txt";
    ScopedEnv trace_env("VORN_WEBVIEW2_STANDIN_TRACE", core::utf8_from_path(trace).c_str());
    // The stand-in loads the page as the runtime would, then asks for a file the app does not
    // have and for one of another site (fetched last, so its answer ends the load).
    const std::string missing = "http://vorn.localhost/no-such-file.js";
    const std::string foreign = "https://elsewhere.example/page.js";
    ScopedEnv browse_env("VORN_WEBVIEW2_STANDIN_BROWSE", (missing + " " + foreign).c_str());
    AppProcess app(copy.program, " --hidden", copy.dir / "first.txt");
    ASSERT_TRUE(app.started()) << ::GetLastError();

    HWND tray = nullptr;
    ASSERT_TRUE(app.while_running([&] { return (tray = tray_window_of(app.pid())) != nullptr; },
                                  start_limit))
        << "no tray window; standard error: " << read_text(copy.dir / "first.txt");

    // The hidden main window asks for the app's own index page, which the shell answers
    // itself under the filter of the app's origin.
    const auto trace_text = [&] {
        std::error_code ec;
        return fs::exists(trace, ec) ? read_text(trace) : std::string();
    };
    const auto traced = [&](const std::string& entry) {
        return trace_text().find(entry + "\n") != std::string::npos;
    };
    EXPECT_TRUE(app.while_running(
        [&] {
            return traced("AddWebResourceRequestedFilter http://vorn.localhost/* 0") &&
                   traced("Navigate http://vorn.localhost/index.html");
        },
        start_limit))
        << trace_text();

    // The page's own requests are answered from the app's assets, and nothing goes further.
    const auto answer_to = [&](const std::string& uri) -> std::optional<Answer> {
        for (const Answer& a : answers_in(trace_text()))
            if (a.uri == uri) return a;
        return std::nullopt;
    };
    EXPECT_TRUE(app.while_running([&] { return answer_to(foreign).has_value(); }, start_limit))
        << trace_text();
    const std::vector<Answer> answers = answers_in(trace_text());
    const auto index = answer_to("http://vorn.localhost/index.html");
    ASSERT_TRUE(index) << trace_text();
    EXPECT_EQ(index->context, "document");
    EXPECT_EQ(index->status, 200);
    EXPECT_GT(index->bytes, 0u);
    EXPECT_TRUE(index->type.starts_with("text/html")) << index->type;
    int named = 0;
    for (const Answer& a : answers) {
        if (a.context != "script" && a.context != "stylesheet") continue;
        ++named;
        EXPECT_EQ(a.status, 200) << a.uri;
        EXPECT_GT(a.bytes, 0u) << a.uri;
    }
    EXPECT_GT(named, 0) << "the index named no script or stylesheet that was asked for\n"
                        << trace_text();
    // A file the app does not have is a route of the page: the index answers it.
    const auto miss = answer_to(missing);
    ASSERT_TRUE(miss) << trace_text();
    EXPECT_EQ(miss->status, 200);
    EXPECT_TRUE(miss->type.starts_with("text/html")) << miss->type;
    const auto elsewhere = answer_to(foreign);
    ASSERT_TRUE(elsewhere) << trace_text();
    EXPECT_EQ(elsewhere->status, 404);
    EXPECT_EQ(elsewhere->bytes, 0u);

    // The command lands in the tools folder of this profile, as vorn.exe.
    const fs::path installed = core::bin_dir(copy.profile) / "vorn.exe";
    EXPECT_TRUE(app.while_running([&] { return fs::exists(installed); }, start_limit))
        << core::utf8_from_path(installed);

    HWND main = main_window_of(app.pid());
    ASSERT_TRUE(main);
    EXPECT_FALSE(::IsWindowVisible(main)) << "shown though started --hidden";
    {
        AppProcess second(copy.program, "", fs::path());
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.exit_code(start_limit), std::optional<DWORD>(0));
    }
    EXPECT_FALSE(app.ended(0ms)) << "the first launch ended with the second";
    // The running copy's main window comes forward.
    EXPECT_TRUE(app.while_running(
        [&] { return ::IsWindowVisible(main) && ::GetForegroundWindow() == main; }, start_limit))
        << "visible " << ::IsWindowVisible(main) << ", in front "
        << (::GetForegroundWindow() == main);

    // Another program's launch message, naming the running copy's own window as its sender
    // and asking for what a launch cannot ask: the window comes forward, and that is all.
    ::ShowWindow(main, SW_HIDE);
    const auto windows_before = windows_of(app.pid(), L"vorn.shell.window");
    HWND running = ::FindWindowExW(
        HWND_MESSAGE, nullptr, shell::win::single_instance_window_class(settings::app_id).c_str(),
        nullptr);
    ASSERT_TRUE(running);
    const std::string forged = shell::win::encode_launch_message(
        {{"vorn-laptop-app.exe", "--hidden", "--quit"}, "C:\\windows"});
    COPYDATASTRUCT data{shell::win::launch_message_tag, static_cast<DWORD>(forged.size()),
                        const_cast<char*>(forged.data())};
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(running, WM_COPYDATA, reinterpret_cast<WPARAM>(running),
                                      reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000,
                                      &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    EXPECT_TRUE(app.while_running([&] { return ::IsWindowVisible(main) != 0; }, start_limit))
        << "the main window did not come forward";
    EXPECT_EQ(windows_of(app.pid(), L"vorn.shell.window"), std::vector<HWND>{main});
    EXPECT_EQ(windows_before, std::vector<HWND>{}) << "shown before the launch";
    EXPECT_FALSE(app.ended(0ms)) << "a launch message ended the app";

    // The menu a right click on the icon opens; Quit is its last item.
    ::PostMessageW(tray, WM_APP + 1, MAKEWPARAM(200, 300), MAKELPARAM(WM_CONTEXTMENU, 1));
    const auto menu_class = reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(0x8000));
    HWND menu = nullptr;
    ASSERT_TRUE(app.while_running(
        [&] { return (menu = ::FindWindowW(menu_class, nullptr)) && ::IsWindowVisible(menu); },
        start_limit))
        << "the tray menu did not show";
    ::PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(app.exit_code(start_limit), std::optional<DWORD>(0))
        << read_text(copy.dir / "first.txt");
}

// Whatever standard error the app was given, and with none at all (as Explorer, the Start menu
// and a sign-in start it), the user is told why it ended.
TEST(AppStartWin, WithoutTheRuntimeSaysSoAndEndsWithOne) {
    const std::string text = "vorn could not start: the WebView2 runtime is not installed";
    {
        SCOPED_TRACE("standard error a file");
        AppCopy copy(build_dir() / "app" / "WebView2Loader.dll");
        AppProcess app(copy.program, " --hidden", copy.dir / "err.txt");
        ASSERT_TRUE(app.started());
        // Said there, and no dialog waits for anyone: the app ends.
        EXPECT_EQ(app.exit_code(start_limit), std::optional<DWORD>(1));
        EXPECT_EQ(read_text(copy.dir / "err.txt"), text + "\n");
    }
    {
        SCOPED_TRACE("standard error a pipe");
        AppCopy copy(build_dir() / "app" / "WebView2Loader.dll");
        AppProcess app(copy.program, " --hidden", AppProcess::ToPipe{});
        ASSERT_TRUE(app.started());
        EXPECT_EQ(app.exit_code(start_limit), std::optional<DWORD>(1));
        EXPECT_EQ(app.piped(), text + "\n");
    }
    {
        SCOPED_TRACE("no standard handles");
        AppCopy copy(build_dir() / "app" / "WebView2Loader.dll");
        AppProcess app(copy.program, " --hidden", fs::path());
        ASSERT_TRUE(app.started());
        std::vector<HWND> boxes;
        ASSERT_TRUE(app.while_running(
            [&] { return !(boxes = windows_of(app.pid(), L"#32770")).empty(); }, start_limit))
            << "no message box; the app ended with " << app.exit_code(0ms).value_or(0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(window_text(boxes[0]), L"vorn");
        EXPECT_EQ(core::utf8_from_wide(message_box_text(boxes[0])), text);
        // It waits for the user: once the box is answered the app ends, with the same code.
        EXPECT_FALSE(app.ended(500ms));
        press(boxes[0], IDOK);
        EXPECT_EQ(app.exit_code(start_limit), std::optional<DWORD>(1));
    }
}

// A running copy that will not take this launch (one of another version, say): the launch
// says so and ends with 1, never as if it had been taken.
TEST(AppStartWin, ALaunchTheRunningCopyRefusesSaysSo) {
    AppCopy copy(build_dir() / "app" / "WebView2Loader.dll");
    RefusingCopy refusing(settings::app_id);
    ASSERT_TRUE(refusing.running());
    std::optional<DWORD> code;
    {
        AppProcess app(copy.program, "", copy.dir / "err.txt");
        ASSERT_TRUE(app.started());
        // The refusing copy answers from this thread's messages.
        const auto deadline = std::chrono::steady_clock::now() + start_limit;
        while (!(code = app.exit_code(0ms)) && std::chrono::steady_clock::now() < deadline) {
            ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        }
    }
    EXPECT_EQ(code, std::optional<DWORD>(1));
    EXPECT_EQ(read_text(copy.dir / "err.txt"),
              "vorn could not start: the running app refused this launch\n");
}

}  // namespace
}  // namespace vorn::test
