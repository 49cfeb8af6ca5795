// The About tab's version line on Windows: the installed vorn.exe run through the host's run
// within a limit, which ends a command that never answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "about.h"
#include "about_update.h"
#include "app_child.h"
#include "folders.h"
#include "install_cli.h"
#include "path_text.h"
#include "settings.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(AboutWin, TheInstalledCommandsLineOrNullWithinFiveSeconds) {
    TempDir dir;
    const fs::path home = dir.path() / core::path_from_utf8("Zo\xC3\xAB");
    ScopedEnv profile("USERPROFILE", core::utf8_from_path(home).c_str());
    EXPECT_TRUE(app::about()["cli"].is_null());

    const fs::path installed = app::installed_cli_path(home);
    fs::create_directories(installed.parent_path());
    ASSERT_TRUE(::CopyFileW(app_child().c_str(), installed.c_str(), FALSE));
    EXPECT_EQ(app::about().dump(), std::string("{\"version\":\"") + settings::version +
                                       "\",\"cli\":\"vorn 1.4.4 (laptop)\"}");

    // A command that never answers is ended at the limit, with what it started.
    TempDir marks;
    ScopedEnv hang("VORN_TEST_VERSION_HANG", marks.path().string().c_str());
    const auto start = Clock::now();
    EXPECT_TRUE(app::about()["cli"].is_null());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(5));
    EXPECT_LT(took, std::chrono::seconds(10));
    const HungChild hung(hung_child(marks.path(), std::chrono::seconds(1)));
    ASSERT_TRUE(hung);
    EXPECT_TRUE(process_ended(hung.pid(), std::chrono::milliseconds(0)));
}

// On Windows the app's installer carries the command and its updates: the Settings tab's
// button installs nothing and says why.
TEST(AboutWin, UpdatingTheCommandInATerminalIsLeftToTheApp) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    ScopedEnv profile("USERPROFILE", core::utf8_from_path(home).c_str());
    const auto updated = app::update_cli_in_terminal();
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().text(),
              "on Windows the app installs the vorn command and updates it with the app");
    EXPECT_FALSE(fs::exists(home));
}

}  // namespace
}  // namespace vorn::test
