// The tray icon's style chosen in a '/'-joined .config under a POSIX HOME.
#include <gtest/gtest.h>

#include <map>

#include "context.h"
#include "icons.h"
#include "path_text.h"
#include "temp_dir.h"
#include "tray_menu.h"

namespace vorn::test {

// The two functions treat a missing configuration folder differently: reading falls back to
// coloured, while choosing passes the error on, since there is nowhere to store the choice.
TEST(TrayIconStyle, WithoutAHomeFolderColouredIsChosenAndChoosingFails) {
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_TRUE(app::tray_icon_colored());
    shell::App app(app::app_context(app::app_assets()));
    auto status = app::tray_icon_choose(app, false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "the home directory is not set");
}

TEST(TrayIconStyle, ChoosingWritesTheWordWithoutALineEnd) {
    TempDir home;
    // Set before the functions under test run, so the real configuration is left untouched.
    ScopedEnv env("HOME", core::utf8_from_path(home.path()).c_str());
    shell::App app(app::app_context(app::app_assets()));
    ASSERT_TRUE(app::tray_icon_choose(app, false));  // no tray yet: the file alone
    // The .config/vorn folder did not exist before, so this also shows that choosing creates it.
    // The raw text is compared because the reader trims and would hide a stray line end.
    EXPECT_EQ(read_text(home / ".config/vorn/tray-icon"), "mono");
    EXPECT_FALSE(app::tray_icon_colored());
    ASSERT_TRUE(app::tray_icon_choose(app, true));
    EXPECT_EQ(read_text(home / ".config/vorn/tray-icon"), "color");
    EXPECT_TRUE(app::tray_icon_colored());
}

TEST(TrayIconStyle, ChoosingReportsAnUnwritableFile) {
    TempDir home;
    ScopedEnv env("HOME", core::utf8_from_path(home.path()).c_str());
    std::filesystem::create_directories(home / ".config/vorn/tray-icon");  // a folder in the way
    shell::App app(app::app_context(app::app_assets()));
    // Creating the parent folders succeeds; it is writing the file that fails, because a folder
    // has its name.
    auto status = app::tray_icon_choose(app, true);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().text().find("os error"), std::string::npos) << status.error().text();
}

}  // namespace vorn::test
