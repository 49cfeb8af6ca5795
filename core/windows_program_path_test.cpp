// Where a bare program name is found on Windows. Wine's own search finds programs in more
// places than these rules allow, so the rules are checked against a made-up file system.
#include "windows_program_path.h"

#include <gtest/gtest.h>

#include <set>

namespace vorn::core {
namespace {

TEST(WindowsProgramPath, OnlyThePathFoldersInOrder) {
    // The files that exist; a folder named ssh.exe is not among them.
    const std::set<std::string> files = {
        "C:\\first\\tool.exe", "C:\\second\\ssh.exe",     "C:\\third\\ssh.exe", "D:\\x;y\\wt.exe",
        "C:\\second\\run.cmd", "C:\\fourth\\ssh.exe.exe", ".\\ssh.exe",
        "C:\\app\\ssh.exe",  // the program's own folder: never searched
    };
    const auto exists = [&](const std::string& p) { return files.contains(p); };
    const std::string path = ";C:\\first;C:\\second\\;C:\\third;\"D:\\x;y\";C:\\fourth";
    const struct {
        const char* program;
        std::optional<std::string> found;
    } cases[] = {
        {"ssh", "C:\\second\\ssh.exe"},      // the first folder that has it, ".exe" added
        {"ssh.exe", "C:\\second\\ssh.exe"},  // an extension given is kept
        {"tool", "C:\\first\\tool.exe"},     // an empty entry is not the current folder
        {"wt", "D:\\x;y\\wt.exe"},           // a quoted entry holding ';'
        {"run.cmd", "C:\\second\\run.cmd"},  // any extension counts as one
        {"missing", std::nullopt},
        {"", std::nullopt},
        {"C:\\app\\ssh.exe", "C:\\app\\ssh.exe"},  // a folder part: taken as it is
        {"sub/ssh", "sub/ssh"},
        {"C:ssh.exe", "C:ssh.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_windows_program(c.program, path, exists), c.found) << c.program;
    EXPECT_EQ(find_windows_program("ssh", "", exists), std::nullopt);
}

TEST(WindowsProgramPath, ThePathVariableInAnyLetterCase) {
    EXPECT_EQ(windows_path_of_environment({"A=1", "Path=C:\\bin;D:\\", "B=2"}), "C:\\bin;D:\\");
    EXPECT_EQ(windows_path_of_environment({"PATH=x"}), "x");
    EXPECT_EQ(windows_path_of_environment({"PATHEXT=.EXE", "MYPATH=y"}), "");
    EXPECT_EQ(windows_path_of_environment({}), "");
}

}  // namespace
}  // namespace vorn::core
