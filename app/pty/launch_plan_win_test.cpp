// The external terminal's start on Windows: Windows Terminal (a logging stand-in named wt.exe)
// receives the plan's words byte for byte through a real command line, its ';' escaped.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "app_child.h"
#include "launch_plan.h"
#include "path_text.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The log's text once it holds a whole line, waited for on the folder's changes.
std::string first_line(const fs::path& log, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const HANDLE change = ::FindFirstChangeNotificationW(
        log.parent_path().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE);
    if (change == INVALID_HANDLE_VALUE) return {};
    std::string text;
    for (;;) {
        std::error_code ec;
        if (fs::exists(log, ec)) text = read_text(log);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (text.find('\n') != std::string::npos || left.count() <= 0 ||
            ::WaitForSingleObject(change, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0 ||
            !::FindNextChangeNotification(change))
            break;
    }
    ::FindCloseChangeNotification(change);
    return text;
}

TEST(LaunchPlanWin, WindowsTerminalGetsTheWordsByteForByte) {
    TempDir dir;
    const fs::path log = dir / "log.txt";
    ScopedEnv log_env("VORN_STANDIN_LOG", core::utf8_from_path(log).c_str());
    const pty::InstalledTerminal wt{"windows-terminal", "Windows Terminal",
                                    build_dir() / "tests" / "windows" / "bin" / "wt.exe",
                                    core::Os::Windows};
    // Quotes, a space, a backslash before a quote and the separator Windows Terminal splits at.
    const std::string remote = R"(cd "/srv/a b"; printf 'x\"y'; exec bash -l)";
    const pty::LaunchPlan plan = pty::plan_terminal_launch(wt, dir.path(), remote);
    ASSERT_EQ(plan.args.size(), 4u);
    EXPECT_EQ(plan.args[3], R"(cd "/srv/a b"\; printf 'x\"y'\; exec bash -l)");

    core::SystemHost host;
    auto started = pty::run_launch_plan(host, plan);
    ASSERT_TRUE(started) << started.error().text();
    std::string expected = "wt";
    for (const std::string& word : plan.args) expected += "\t" + word;
    EXPECT_EQ(first_line(log, 30s), expected + "\n");
}

}  // namespace
}  // namespace vorn::test
