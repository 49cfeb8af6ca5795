// The app's file steps report Windows' own words for what went wrong (wine's message table
// here: "Sharing violation." where Windows says "The process cannot access the file because
// it is being used by another process.").
#include <gtest/gtest.h>
#include <windows.h>

#include "desktop_prefs.h"
#include "temp_dir.h"
#include "update_files.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// A file another program has open without letting anyone delete it.
class HeldOpen {
  public:
    explicit HeldOpen(const fs::path& path)
        : h_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldOpen() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE h_;
};

TEST(AppErrorTextWin, ClosingToTrayAgainstAHeldFileNamesTheSharingViolation) {
    TempDir config;
    write_text(config / "close-to-tray", "off");
    {
        HeldOpen held(config / "close-to-tray");
        ASSERT_TRUE(held);
        const auto turned_on = app::set_close_to_tray(config.path(), true);
        ASSERT_FALSE(turned_on);
        EXPECT_EQ(turned_on.error().text(), "Sharing violation. (os error 32)");
    }
    EXPECT_TRUE(app::set_close_to_tray(config.path(), true));
    EXPECT_FALSE(fs::exists(config / "close-to-tray"));
}

TEST(AppErrorTextWin, AnUpdatesFileInAMissingFolderGivesTheSystemsWords) {
    TempDir dir;
    const auto temp = app::make_download_file(dir / "gone");
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error().text(), "Path not found. (os error 3)");
}

}  // namespace
}  // namespace vorn::test
