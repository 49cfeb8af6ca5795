/*
 * Checks how the share settings are read, derived, stored and refused, using a temporary home and
 * a fake host. The pure functions run through tables of inputs and results. The others write or
 * read the real setting files and count the programs started, which shows whether a value came
 * from disk or was derived again. The setters also run setup_sharing, so their tests either leave
 * mutagen missing or expect that no program is reached.
 */
#include "share_settings.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

// A bad value gives the default of 7 rather than an error. 010 is read as decimal 10, not octal,
// and 4294967295 is the largest number accepted. The twenty nines would overflow 64 bits as well,
// but parsing already stops at the tenth digit.
TEST(ShareSettings, KeepDaysFile) {
    const struct {
        const char* text;
        std::uint32_t days;
    } cases[] = {
        {" 30\n", 30},
        {"+5", 5},
        {"0", 0},
        {"010", 10},
        {"4294967295", 4294967295u},
        {"-1", 7},
        {"abc", 7},
        {"", 7},
        {"+", 7},
        {"++5", 7},
        {"0x10", 7},
        {"1 0", 7},
        {"4294967296", 7},
        {"99999999999999999999", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_keep_days(c.text), c.days) << c.text;

    test::TempDir home;
    EXPECT_EQ(share_keep_days(home.path()), 7u);
    fs::create_directories(config_dir(home.path()));
    // The literal is split because a hex escape takes every hex digit after it and would read the
    // 3 as part of the number. The byte FF is never valid UTF-8, so the whole file is ignored.
    test::write_text(config_dir(home.path()) / "share-keep-days",
                     "\xFF"
                     "3");
    EXPECT_EQ(share_keep_days(home.path()), 7u);
}

// The text is cut at the first dot before anything else, so .hidden leaves nothing and becomes
// laptop. In Team's MacBook Pro the apostrophe and the spaces each turn into a dash. A dash from
// an accented letter is dropped at either end, which leaves just t.
TEST(ShareSettings, DerivedFolderName) {
    const struct {
        const char* hostname;
        const char* name;
    } cases[] = {
        {"Team's MacBook Pro.local\n", "team-s-macbook-pro"},
        {"--Dev__Box--", "dev-box"},
        {"Dev.Lab", "dev"},
        {"\xC3\x89t\xC3\xA9", "t"},              // accented letters are not ASCII
        {"\xD0\x9C\xD0\xBE\xD0\xB9", "laptop"},  // Cyrillic only
        {"", "laptop"},
        {"\xE2\x84\xAA"
         "ELVIN",
         "kelvin"},  // the Kelvin sign lower-cases to k
        {"\xC4\xB0"
         "STANBUL",
         "i-stanbul"},  // dotted I lower-cases to i and a combining dot
        {".hidden", "laptop"},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_folder_name(c.hostname), c.name) << c.hostname;
}

// The second call must answer from the file, so hostname runs once for both.
TEST(ShareSettings, FolderNameIsDerivedOnceAndStored) {
    test::TempDir home;
    FakeHost host;
    host.on("hostname", {}, ok_output("Dev.Lab\n"));
    EXPECT_EQ(*shots_folder_name(host, home.path()), "dev");
    EXPECT_EQ(test::read_text(config_dir(home.path()) / "shots-folder"), "dev");
    EXPECT_EQ(*shots_folder_name(host, home.path()), "dev");
    EXPECT_EQ(host.calls_of("hostname").size(), 1u);

    test::TempDir other;
    FakeHost failing;
    // The failing run also prints text, which must not become the name: only the output of a
    // successful run counts.
    failing.on("hostname", {}, failed_output("boom", 1, "ignored-output"));
    EXPECT_EQ(*shots_folder_name(failing, other.path()), "laptop");
    EXPECT_EQ(test::read_text(config_dir(other.path()) / "shots-folder"), "laptop");
}

// A usable name is returned trimmed, but its file keeps the user's exact bytes. A refused one is
// an error and its file is kept as well; falling back to the host name would silently switch to
// another server folder. Hence hostname is not run in either case.
TEST(ShareSettings, HandWrittenFolderName) {
    const struct {
        const char* stored;
        const char* name;  // nullptr: refused
    } cases[] = {
        {"  My Folder \n", "My Folder"},
        {"it's", "it's"},
        {"..", nullptr},
        {".", nullptr},
        {"a/b", nullptr},
        {"a\\b", nullptr},
        {"*", nullptr},
        {"what?", nullptr},
        {"[x]", nullptr},
        {"tab\there", nullptr},
        {"bell\x07", nullptr},
    };
    for (const auto& c : cases) {
        test::TempDir home;
        FakeHost host;
        host.on("hostname", {}, ok_output("derived\n"));
        fs::create_directories(config_dir(home.path()));
        test::write_text(config_dir(home.path()) / "shots-folder", c.stored);
        auto name = shots_folder_name(host, home.path());
        if (c.name) {
            ASSERT_TRUE(name) << c.stored;
            EXPECT_EQ(*name, c.name);
        } else {
            ASSERT_FALSE(name) << c.stored;
            EXPECT_EQ(
                name.error().text(),
                "~/.config/vorn/shots-folder holds an unusable folder name; delete the file to "
                "use this laptop's name");
        }
        EXPECT_EQ(test::read_text(config_dir(home.path()) / "shots-folder"), c.stored);
        EXPECT_TRUE(host.calls_of("hostname").empty());
    }
    // Only white space: derived again and the file overwritten.
    test::TempDir home;
    FakeHost host;
    host.on("hostname", {}, ok_output("derived\n"));
    fs::create_directories(config_dir(home.path()));
    test::write_text(config_dir(home.path()) / "shots-folder", " \n\t");
    EXPECT_EQ(*shots_folder_name(host, home.path()), "derived");
    EXPECT_EQ(test::read_text(config_dir(home.path()) / "shots-folder"), "derived");
}

// Names made only of plain characters stay bare. The last case shows why the rest are quoted:
// unquoted, the server's shell would run id and put its output into the path.
TEST(ShareSettings, FolderNameInShellLines) {
    EXPECT_EQ(folder_name_for_shell("dev-box"), "dev-box");
    EXPECT_EQ(folder_name_for_shell("A.b_c-1"), "A.b_c-1");
    EXPECT_EQ(folder_name_for_shell("My Folder"), "'My Folder'");
    EXPECT_EQ(folder_name_for_shell("it's"), "'it'\\''s'");
    EXPECT_EQ(folder_name_for_shell("$(id)"), "'$(id)'");
}

// Follows each setting through its file and back. The marker counts by its presence alone, so an
// empty file is enough to turn sharing off.
TEST(ShareSettings, SwitchAndDaysWithoutMutagen) {
    test::TempDir home;
    FakeHost host;  // mutagen missing: the set-up says nothing and succeeds
    BufferSink out;
    EXPECT_TRUE(sharing_enabled(home.path()));
    ASSERT_TRUE(set_sharing(host, home.path(), false, out));
    EXPECT_FALSE(sharing_enabled(home.path()));
    EXPECT_EQ(test::read_text(config_dir(home.path()) / "shots-off"), "");
    ASSERT_TRUE(set_sharing(host, home.path(), true, out));
    EXPECT_TRUE(sharing_enabled(home.path()));
    ASSERT_TRUE(set_sharing(host, home.path(), true, out));  // a missing marker is fine

    ASSERT_TRUE(set_share_keep_days(host, home.path(), 400, out));
    EXPECT_EQ(test::read_text(config_dir(home.path()) / "share-keep-days"), "400");
    EXPECT_EQ(share_keep_days(home.path()), 400u);
    EXPECT_EQ(out.text(), "");
}

TEST(ShareSettings, UnwritableConfigurationStopsBeforeTheSetUp) {
    test::TempDir home;
    fs::create_directories(home / ".config");
    // A file in place of the folder makes create_dirs fail with a system error instead of a
    // message of the program's own.
    test::write_text(home / ".config" / "vorn", "a file where the folder should be");
    FakeHost host;
    host.on_any("mutagen", ok_output());
    BufferSink out;
    auto off = set_sharing(host, home.path(), false, out);
    ASSERT_FALSE(off);
    EXPECT_FALSE(off.error().is_message());
    auto days = set_share_keep_days(host, home.path(), 3, out);
    ASSERT_FALSE(days);
    // Mutagen has a reply here, so an empty record shows that neither setter reached
    // setup_sharing.
    EXPECT_TRUE(host.calls().empty());
}

}  // namespace
}  // namespace vorn::core
