// The tray icon's style chosen in a '/'-joined .config under a POSIX HOME.
#include <gtest/gtest.h>

#include <map>

#include "context.h"
#include "icons.h"
#include "path_text.h"
#include "temp_dir.h"
#include "tray_menu.h"

namespace vorn::test {

namespace {

// Records label changes; fails on the item named in `fail_on`.
class RecordingTray : public shell::Tray {
  public:
    std::map<std::string, std::string> labels;
    std::string fail_on;
    core::Status set_label(const std::string& id, const std::string& label) override {
        if (id == fail_on) return core::CoreError::message("cannot set " + id);
        labels[id] = label;
        return {};
    }
    core::Status set_icon_png(std::span<const unsigned char>) override { return {}; }
    std::vector<std::string> item_ids() const override { return {}; }
};

}  // namespace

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
    ScopedEnv env("HOME", core::utf8_from_path(home.path()).c_str());
    shell::App app(app::app_context(app::app_assets()));
    ASSERT_TRUE(app::tray_icon_choose(app, false));  // no tray yet: the file alone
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
    auto status = app::tray_icon_choose(app, true);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().text().find("os error"), std::string::npos) << status.error().text();
}

}  // namespace vorn::test
