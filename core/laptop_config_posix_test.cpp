// The laptop's configuration where POSIX shows what Windows cannot: an unreadable file by its
// mode, and a code folder whose name is not UTF-8.
#include <gtest/gtest.h>

#include "folders.h"
#include "laptop_config.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::TempDir;
using test::write_text;

void put_file(const TempDir& home, const std::string& text) {
    std::filesystem::create_directories(config_dir(home.path()));
    write_text(laptop_config_path(home.path()), text);
}

TEST(LaptopConfig, UnreadableFileIsItsIoError) {
    {
        TempDir home;
        // A folder at the file's own path exists but cannot be read as a file, so it must give an
        // error and not count as missing.
        std::filesystem::create_directories(laptop_config_path(home.path()));
        const auto loaded = load_laptop_config(home.path());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), CoreError::Kind::Io);
        EXPECT_EQ(loaded.error().text(), "Is a directory (os error 21)");
    }
    {
        TempDir home;
        std::filesystem::create_directories(home.path() / ".config");
        // Here the configuration folder is itself a plain file, so the path lookup fails; that
        // must not be taken for a laptop that is not connected.
        write_text(config_dir(home.path()), "not a folder");
        const auto loaded = load_laptop_config(home.path());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().text(), "Not a directory (os error 20)");
    }
    {
        TempDir home;
        // The byte 0xff occurs in no UTF-8 text. The JSON around it is well formed, so the error
        // comes from the check made before parsing.
        put_file(home, "{\"server\":\"\xff\",\"address\":\"b\",\"code_dir\":\"c\"}");
        const auto loaded = load_laptop_config(home.path());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), CoreError::Kind::Io);
        EXPECT_EQ(loaded.error().text(), "stream did not contain valid UTF-8");
    }
}

TEST(LaptopConfig, CodeFolderThatIsNotUtf8CannotBeSaved) {
    // POSIX allows these bytes in a file name, so the path converts without an exception and the
    // UTF-8 check has to refuse it.
    const auto text = save_laptop_config({"vorn", "100.88.14.9", "/home/ana/\xff\xfe"});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace vorn::core
