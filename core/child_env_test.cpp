/*
 * Checks the cleaning of an environment and the merging of changes into one, on literal lists, so
 * the results do not depend on the environment the tests run in.
 */
#include "child_env.h"

#include <gtest/gtest.h>

namespace vorn::core {
namespace {

TEST(ChildEnvironment, CleansAppImageEntries) {
    const EnvList env = {
        {"HOME", "/home/u"},
        {"APPDIR", "/tmp/.mount_x/"},
        {"PATH", "/tmp/.mount_x/usr/bin::/usr/bin:/bin"},
        {"LD_LIBRARY_PATH", "/tmp/.mount_x/usr/lib"},
        {"XDG_DATA_DIRS", "/tmp/.mount_xyz/share:/usr/share"},
        {"GTK_THEME", "Adwaita"},
        {"OTHER", "a::b"},
        {"BAD", "\xff/tmp/.mount_x"},
    };
    // Changes come in the order of the variables. HOME and OTHER do not mention the folder, so
    // "a::b" keeps its empty piece; BAD does, but is not valid UTF-8 and is left alone.
    const std::vector<EnvChange> expected = {
        {"APPDIR", std::nullopt},
        {"PATH", "/usr/bin:/bin"},
        {"LD_LIBRARY_PATH", std::nullopt},
        {"XDG_DATA_DIRS", "/usr/share"},  // a plain text prefix: .mount_xyz goes too
        {"GTK_THEME", std::nullopt},
    };
    EXPECT_EQ(child_environment(env), expected);
}

TEST(ChildEnvironment, NoAppImageMeansNoChange) {
    // Each of these trims to an empty folder, and then even GTK_THEME stays.
    for (const char* appdir : {"", "/", "///"}) {
        EXPECT_TRUE(child_environment({{"APPDIR", appdir}, {"GTK_THEME", "x"}}).empty()) << appdir;
    }
    EXPECT_TRUE(child_environment({{"GTK_THEME", "x"}, {"PATH", "/usr/bin"}}).empty());
    EXPECT_TRUE(child_environment({{"APPDIR", "\xff\xfe"}, {"GTK_THEME", "x"}}).empty());
}

TEST(ChildEnvironment, OnlyTheFirstAppdirCounts) {
    // The folder is "/a", so "/b/x" survives in P and the second APPDIR yields no change of its
    // own.
    const auto changes =
        child_environment({{"APPDIR", "/a"}, {"APPDIR", "/b"}, {"P", "/b/x:/a/y:/c"}});
    const std::vector<EnvChange> expected = {{"APPDIR", std::nullopt}, {"P", "/b/x:/c"}};
    EXPECT_EQ(changes, expected);
}

TEST(ChildEnvironment, AppliedToAnEnvironment) {
    const auto out =
        apply_environment({{"A", "1"}, {"B", "2"}}, {{"A", std::nullopt}, {"B", "3"}, {"C", "4"}});
    EXPECT_EQ(out, (std::vector<std::string>{"B=3", "C=4"}));
}

}  // namespace
}  // namespace vorn::core
