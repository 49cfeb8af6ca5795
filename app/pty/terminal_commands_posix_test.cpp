// The terminal commands that start programs and read the clipboard through POSIX stand-ins
// ('#!/bin/sh' programs under a POSIX HOME).
#include <gtest/gtest.h>

#include "fake_host.h"
#include "open_terminal_fixture.h"
#include "path_text.h"
#include "remote_shell.h"
#include "temp_dir.h"
#include "terminal_commands.h"

namespace vorn::test {

namespace {

namespace fs = std::filesystem;
using core::Os;

// The steps build on one another: kitty stays the external choice after it is set, which is why
// the last step expects it with `terminal` at `builtin`. The window count carries over too, so the
// closing 1 is the window opened for the absent konsole, and a second one would make it 2.
TEST_F(OpenTerminal, TheChoicesDecideWhichApplicationStarts) {
    install("xterm");
    install("kitty");
    choose("terminal", "xterm");
    EXPECT_TRUE(pty::open_terminal(host_, opener()).ok());
    EXPECT_EQ(started(), "xterm -e ssh vorn");
    choose("terminal-external", "kitty");
    EXPECT_TRUE(pty::open_terminal(host_, opener()).ok());
    EXPECT_EQ(started(), "kitty ssh vorn");
    EXPECT_TRUE(windows_.empty());
    // A chosen application that is gone: the built-in window.
    choose("terminal", "konsole");
    EXPECT_TRUE(pty::open_terminal(host_, opener()).ok());
    EXPECT_EQ(windows_.size(), 1u);
    // The external item never opens the window, whatever the choice.
    choose("terminal", "builtin");
    EXPECT_TRUE(pty::open_external_terminal(host_).ok());
    EXPECT_EQ(started(), "kitty ssh vorn");
    EXPECT_EQ(windows_.size(), 1u);
}

// The built-in window is handed the bare project name, while an application gets an ssh command
// line ending in the remote project shell. `a/b` is tried with gnome-terminal installed and
// chosen, so an unchanged call count and window count show that the name is refused before either
// route is taken.
TEST_F(OpenTerminal, ProjectTerminals) {
    EXPECT_TRUE(pty::open_project_terminal(host_, opener(), "my-app").ok());
    EXPECT_EQ(windows_, (std::vector<std::string>{"my-app"}));
    install("gnome-terminal");
    choose("terminal", "gnome-terminal");
    EXPECT_TRUE(pty::open_project_terminal(host_, opener(), "my-app").ok());
    EXPECT_EQ(started(), "gnome-terminal -- ssh -t vorn " + *core::remote_project_shell("my-app"));
    const std::size_t calls = host_.calls().size();
    auto refused = pty::open_project_terminal(host_, opener(), "a/b");
    EXPECT_EQ(refused.error().text(), "`a/b` is not a project folder");
    EXPECT_EQ(host_.calls().size(), calls);
    EXPECT_EQ(windows_.size(), 1u);
}

// The scripted failure is keyed to the full path under `home_`, so it applies only if the program
// is started by that path.
TEST_F(OpenTerminal, AStartThatFailsIsReported) {
    install("xterm");
    choose("terminal", "xterm");
    host_.on_status((home_ / "bin/xterm").string(), core::CoreError::message("Permission denied"));
    EXPECT_EQ(pty::open_terminal(host_, opener()).error().text(),
              "cannot open the terminal: Permission denied");
}

// The failing `sh` reader yields no text, which sends the paste on to the clipboard's files or
// image, where sharing matters. `rfind` at position 0 tests the prefix only, leaving the rest of
// the message free to change.
TEST(TermClipboard, NoTextWithFileSharingOffIsTheSharingError) {
    TempDir home;
    ScopedEnv home_env("HOME", core::utf8_from_path(home.path()).c_str());
    write_text(home / ".config/vorn/shots-off", "");
    FakeHost host;
    host.on_any("sh", failed_output("", 1));
    auto off = pty::term_paste(host, Os::Linux);
    ASSERT_FALSE(off.ok());
    EXPECT_EQ(off.error().text().rfind("file sharing is off", 0), 0u) << off.error().text();
}

}  // namespace
}  // namespace vorn::test
