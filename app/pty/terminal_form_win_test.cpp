// The Windows form test of terminal programs against real entries under wine. Wine makes
// neither links nor junctions of its own; a Linux link to a folder, made by the build,
// shows to it as a folder that is a reparse point.
#include <gtest/gtest.h>
#include <windows.h>

#include "child_env.h"
#include "external_terminals.h"
#include "path_text.h"
#include "temp_dir.h"
#include "terminal_form.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using core::Os;

// Made by tests/windows/app/CMakeLists.txt: a folder and a Linux link to it.
fs::path forms() {
    return build_dir() / "tests" / "windows" / "app" / "forms";
}

TEST(TerminalFormWin, RealEntries) {
    TempDir dir;
    write_text(dir / "wt.exe", "");
    fs::create_directories(dir / "folder.exe");
    const struct {
        fs::path entry;
        bool counts;
    } cases[] = {
        {dir / "wt.exe", true},
        {dir / "folder.exe", false},
        {forms() / "link-to-folder.exe", false},
        {forms() / "folder", false},
        {dir / "missing.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pty::has_form(c.entry, Os::Windows), c.counts) << c.entry.string();
    const auto link = pty::windows_entry(forms() / "link-to-folder.exe");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(TerminalFormWin, PathIsSearchedInOrderPastAFolderOfTheName) {
    TempDir dir;
    // Folder names outside ASCII: PATH is read as UTF-8, not through the C runtime's code page.
    const fs::path first = dir.path() / core::path_from_utf8("erst\xC3\xA9"),
                   second = dir.path() / core::path_from_utf8("zw\xC3\xAB\xE2\x9C\x93");
    fs::create_directories(first / "wt.exe");
    write_text(second / "wt.exe", "");
    write_text(first / "cmd.exe", "");
    ScopedEnv path("PATH",
                   (core::utf8_from_path(first) + ";;" + core::utf8_from_path(second)).c_str());
    const auto found = pty::installed_terminals();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, "windows-terminal");
    EXPECT_EQ(found[0].path, second / "wt.exe");
    EXPECT_EQ(found[1].id, "cmd");
    EXPECT_EQ(found[1].path, first / "cmd.exe");
    EXPECT_EQ(pty::terminal_list_json(found, "builtin", "cmd")["installed"][0]["path"],
              core::utf8_from_path(second / "wt.exe"));
}

}  // namespace
}  // namespace vorn::test
