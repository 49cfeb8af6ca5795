// The opening commands over real choice files and a PATH of test folders, their starts
// recorded by FakeHost; the clipboard commands against scripted clipboard programs.
#include "terminal_commands.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "path_text.h"
#include "remote_shell.h"
#include "open_terminal_fixture.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

namespace fs = std::filesystem;
using core::Os;

TEST_F(OpenTerminal, NothingInstalledOpensTheBuiltInWindow) {
    EXPECT_TRUE(pty::open_terminal(host_, opener()).ok());
    EXPECT_EQ(windows_, (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(pty::open_external_terminal(host_).error().text(), "no terminal app found");
    EXPECT_TRUE(host_.calls().empty());
}

const core::Args windows_paste = {
    "-NoProfile", "-NonInteractive", "-Command",
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; Get-Clipboard -Raw"};

TEST(TermClipboard, CopyPutsTheTextOnTheClipboard) {
    FakeHost host;
    host.on_any("sh", ok_output());
    host.on_any("clip", failed_output("clip: no access"));
    EXPECT_TRUE(pty::term_copy(host, Os::Linux, "").ok());
    EXPECT_EQ(host.calls()[0].input, "");
    EXPECT_TRUE(pty::term_copy(host, Os::Linux, "héllo\n").ok());
    EXPECT_EQ(host.calls()[1].input, "héllo\n");
    EXPECT_EQ(pty::term_copy(host, Os::Windows, "h\xC3\xA9").error().text(), "clip: no access");
    // clip reads Unicode only behind a byte order mark.
    EXPECT_EQ(host.calls()[2].input, std::string("\xFF\xFEh\0\xE9\0", 6));
}

TEST(TermClipboard, PrimarySelectionIsWrittenOnlyWhereThePlatformHasOne) {
    FakeHost host;
    host.on_any("sh", ok_output());
    for (Os os : {Os::MacOs, Os::Windows})
        EXPECT_TRUE(pty::term_copy(host, os, "x", pty::CopyTarget::Primary).ok());
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(pty::term_copy(host, Os::Linux, "x", pty::CopyTarget::Primary).ok());
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].input, "x");
}

TEST(TermClipboard, PasteGivesTheClipboardsTextAsEachPlatformReadsIt) {
    TempDir home;
    ScopedEnv home_env("HOME", core::utf8_from_path(home.path()).c_str());
    const struct {
        Os os;
        std::string program;
        core::Args args;
        std::string clipboard;
        std::string pasted;
    } cases[] = {
        {Os::Linux, "sh", {}, "abc\n", "abc\n"},
        {Os::MacOs, "pbpaste", {}, "two\nlines", "two\nlines"},
        // PowerShell's own line end goes; the text's own stays.
        {Os::Windows, "powershell", windows_paste, "abc\r\n", "abc"},
        {Os::Windows, "powershell", windows_paste, "abc\r\n\r\n", "abc\r\n"},
        {Os::Windows, "powershell", windows_paste, "abc", "abc"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        // The Linux line is tried for real against X in the page's tests.
        if (c.os == Os::Linux)
            host.on_any(c.program, ok_output(c.clipboard));
        else
            host.on(c.program, c.args, ok_output(c.clipboard));
        auto pasted = pty::term_paste(host, c.os);
        ASSERT_TRUE(pasted.ok()) << c.program;
        EXPECT_EQ(*pasted, c.pasted) << c.program;
    }
}

}  // namespace

}  // namespace vorn::test
