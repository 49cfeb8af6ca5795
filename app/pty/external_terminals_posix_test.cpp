// The external terminals found and chosen on Linux: programs and symbolic links in POSIX
// folders, and the choice saved under a POSIX HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "external_terminals.h"
#include "path_text.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

namespace fs = std::filesystem;
using core::Os;
using pty::InstalledTerminal;

std::vector<std::string> ids(const std::vector<InstalledTerminal>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.id);
    return out;
}

TEST(ExternalTerminals, DetectionFollowsTableOrderAndTheFirstFolderInTheRightForm) {
    TempDir dir;
    const fs::path a = dir / "a", b = dir / "b";
    write_text(a / "xterm", "");
    write_text(b / "xterm", "");
    write_text(b / "kitty", "");
    fs::create_directories(a / "foot");              // a folder is no program
    fs::create_symlink(b / "kitty", a / "konsole");  // a link to a file counts
    fs::create_symlink(dir / "gone", a / "tilix");   // a dangling link does not
    const auto found = pty::installed_terminals_in({a, b}, Os::Linux);
    // Table rows 3, 8 and 12, whichever folder holds them; xterm is in both folders and comes from
    // `a`, the first searched.
    EXPECT_EQ(ids(found), (std::vector<std::string>{"konsole", "kitty", "xterm"}));
    EXPECT_EQ(found[2].path, a / "xterm");
    EXPECT_EQ(found[1].path, b / "kitty");
    EXPECT_EQ(found[0].os, Os::Linux);
}

// The platform is an argument, so the Windows rules run here on Linux too: a regular file passes
// as `cmd.exe`, the link to it does not pass as `powershell.exe`.
TEST(ExternalTerminals, AWindowsProgramThatIsALinkIsNoExecutionAlias) {
    TempDir dir;
    write_text(dir / "cmd.exe", "");
    fs::create_symlink(dir / "cmd.exe", dir / "powershell.exe");
    EXPECT_EQ(ids(pty::installed_terminals_in({dir.path()}, Os::Windows)),
              (std::vector<std::string>{"cmd"}));
}

// Points HOME and PATH into a temporary folder, so that the commands find only the programs and
// choices a test puts there.
class TerminalCommands : public ::testing::Test {
  protected:
    TerminalCommands()
        : home_env_("HOME", core::utf8_from_path(home_.path()).c_str()),
          path_env_("PATH", core::utf8_from_path(home_ / "bin").c_str()) {}
    fs::path config() const { return home_ / ".config/vorn"; }
    // Declared before the variables because their initializers use its path; members are destroyed
    // in reverse, so the variables go first and the folder last.
    TempDir home_;
    ScopedEnv home_env_, path_env_;
};

TEST_F(TerminalCommands, TerminalsListsWhatIsInstalledAndChosen) {
    // `bin` does not exist yet: a PATH folder that is missing and choice files that are missing
    // are no errors.
    auto none = pty::terminals_command();
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->dump(), R"({"installed":[],"chosen":"builtin","external":""})");

    write_text(home_ / "bin/xterm", "");
    write_text(home_ / "bin/kitty", "");
    write_text(config() / "terminal", "xterm");
    // `builtin` here counts as no external choice, so the pick passes to `terminal`: xterm, though
    // kitty comes first in the list.
    write_text(config() / "terminal-external", "builtin");
    auto list = pty::terminals_command();
    ASSERT_TRUE(list.ok());
    const std::string bin = (home_ / "bin").string();
    EXPECT_EQ(list->dump(), R"({"installed":[{"id":"kitty","name":"kitty","path":")" + bin +
                                R"(/kitty"},{"id":"xterm","name":"xterm","path":")" + bin +
                                R"(/xterm"}],"chosen":"xterm","external":"xterm"})");
}

TEST_F(TerminalCommands, ChooseSavesTheTerminalFirst) {
    EXPECT_TRUE(pty::terminal_choose("builtin", std::nullopt).ok());
    EXPECT_EQ(read_text(config() / "terminal"), "builtin");
    EXPECT_FALSE(fs::exists(config() / "terminal-external"));

    // Only the second argument is refused, after the first is stored; kitty needs to be known, not
    // installed.
    auto builtin = pty::terminal_choose("kitty", "builtin");
    EXPECT_EQ(builtin.error().text(), "the built-in terminal is not an external app");
    EXPECT_EQ(read_text(config() / "terminal"), "kitty");

    auto unknown = pty::terminal_choose("xterm", "vim");
    EXPECT_EQ(unknown.error().text(), "`vim` is not a terminal vorn knows");
    EXPECT_EQ(read_text(config() / "terminal"), "xterm");

    // The first save fails, so `cmd` is never looked at and xterm stays.
    EXPECT_EQ(pty::terminal_choose("nano", "cmd").error().text(),
              "`nano` is not a terminal vorn knows");
    EXPECT_EQ(read_text(config() / "terminal"), "xterm");
    EXPECT_TRUE(pty::terminal_choose("iterm2", "cmd").ok());  // any platform's id
    EXPECT_EQ(read_text(config() / "terminal-external"), "cmd");
}

// Both commands pass on the error from looking up the config folder; `terminal_choose` does so
// before it writes.
TEST_F(TerminalCommands, NoHomeFolder) {
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(pty::terminals_command().error().text(), "the home directory is not set");
    EXPECT_EQ(pty::terminal_choose("builtin", std::nullopt).error().text(),
              "the home directory is not set");
}

}  // namespace
}  // namespace vorn::test
