/*
 * Checks the folder helpers against POSIX paths, setting HOME and PATH through test::ScopedEnv.
 * The PATH cases compare the whole variable after ensure_bin_on_path, so the order of entries
 * counts as well as their presence. The Windows list rules are tested here too, which works
 * because split_path_list and join_path_list take the platform as an argument.
 */
#include "folders.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace vorn::core {
namespace {

TEST(Folders, ResolveCodeDir) {
    const fs::path home = "/home/u";
    // "~/" leaves an empty rest, and joining that adds a separator: the result "/home/u/" has an
    // empty last part and so differs from the "/home/u" that "~" gives.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "/home/u/Code"},
        {"  \t", "/home/u/Code"},
        {"  ~/src/app \n", "/home/u/src/app"},
        {"~/", "/home/u/"},
        {"~", "/home/u"},
        {"work", "/home/u/work"},
        {"/srv/code", "/srv/code"},
        {"~x", "/home/u/~x"},
        {"\xE2\x80\x83~/a\xC2\xA0", "/home/u/a"},  // Unicode white space trims too
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_code_dir(home, c.text), fs::path(c.expected)) << c.text;
}

TEST(Folders, HomeAndConfigFolders) {
    {
        test::ScopedEnv home("HOME", "/home/u ");
        ASSERT_TRUE(home_dir());
        EXPECT_EQ(*home_dir(), fs::path("/home/u "));  // used unchanged
        EXPECT_EQ(*app_config_dir(), fs::path("/home/u /.config/vorn"));
        EXPECT_EQ(bin_dir(*home_dir()), fs::path("/home/u /.local/share/vorn/bin"));
    }
    // An unset and an empty HOME must fail alike, with the same error text.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        test::ScopedEnv unset("HOME", value);
        EXPECT_FALSE(home_dir()) << (value ? "empty" : "unset");
        const auto r = app_config_dir();
        EXPECT_FALSE(r);
        EXPECT_EQ(r.error().text(), "the home directory is not set");
    }
}

TEST(Folders, EnsureBinOnPathAddsOnce) {
    test::ScopedEnv path("PATH", "/usr/bin:/bin");
    ensure_bin_on_path("/h");
    // The second call finds the folder already listed and must not add it again.
    ensure_bin_on_path("/h");
    EXPECT_STREQ(std::getenv("PATH"), "/h/.local/share/vorn/bin:/usr/bin:/bin");
}

TEST(Folders, EnsureBinOnPathLeavesAPathThatHasItAnywhere) {
    // The second value lists the folder with a trailing separator and has an empty entry before
    // it; both must survive untouched.
    for (const char* p :
         {"/usr/bin:/bin:/h/.local/share/vorn/bin", "/usr/bin::/h/.local/share/vorn/bin/"}) {
        test::ScopedEnv path("PATH", p);
        ensure_bin_on_path("/h");
        EXPECT_STREQ(std::getenv("PATH"), p);
    }
    // With no PATH at all the folder stands alone, without a trailing colon that would add an
    // empty entry.
    test::ScopedEnv unset("PATH", nullptr);
    ensure_bin_on_path("/h");
    EXPECT_STREQ(std::getenv("PATH"), "/h/.local/share/vorn/bin");
}

TEST(Folders, EnsureBinOnPathNeverWritesOnceFrozen) {
    // Frozen for the rest of this process: gtest runs each case in its own process here.
    test::ScopedEnv path("PATH", "/usr/bin");
    freeze_path();
    ensure_bin_on_path("/h");
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin");
}

TEST(Folders, WindowsPathLists) {
    const auto entries = split_path_list(R"(C:\a;"C:\semi;colon";;D:\b)", Os::Windows);
    EXPECT_EQ(entries, (std::vector<std::string>{"C:\\a", "C:\\semi;colon", "", "D:\\b"}));
    // Joining restores the quotes only around the entry that holds ';', which here gives back the
    // original text.
    EXPECT_EQ(*join_path_list(entries, Os::Windows), R"(C:\a;"C:\semi;colon";;D:\b)");
    EXPECT_FALSE(join_path_list({"C:\\a\"b"}, Os::Windows));
    EXPECT_TRUE(split_path_list("", Os::Windows).empty());
}

TEST(Folders, SamePathIgnoresATrailingSeparator) {
    EXPECT_TRUE(same_path("/a/b/", "/a/b"));
    // "/a/bc" begins with the same text but differs as a component; "/a" runs out of components
    // first.
    EXPECT_FALSE(same_path("/a/b", "/a/bc"));
    EXPECT_FALSE(same_path("/a/b", "/a"));
}

}  // namespace
}  // namespace vorn::core
