// The terminal's copy and paste on Windows through the real host to logging stand-ins of clip
// and powershell first on PATH (wine has no clip, and its powershell does nothing): what each
// program is given, byte for byte, and what comes back of what it prints.
#include <gtest/gtest.h>

#include "app_child.h"
#include "child_env.h"
#include "path_text.h"
#include "system_host.h"
#include "temp_dir.h"
#include "terminal_commands.h"
#include "text.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// A log, an input file and PATH led by the stand-ins' folders.
struct Clipboard {
    TempDir dir;
    fs::path log = dir / "log";
    ScopedEnv log_env{"VORN_STANDIN_LOG", core::utf8_from_path(log).c_str()};
    ScopedEnv path_env{"PATH", path().c_str()};

    static std::string path() {
        const fs::path standins = build_dir() / "tests" / "windows";
        return core::utf8_from_path(standins / "clip") + ";" +
               core::utf8_from_path(standins / "powershell") + ";" +
               core::env_value("PATH").value_or("");
    }
};

TEST(ClipboardWin, CopyGivesClipUnicodeBehindAByteOrderMark) {
    Clipboard c;
    ScopedEnv input("VORN_CLIP_INPUT", core::utf8_from_path(c.dir / "input").c_str());
    core::SystemHost host;
    const std::string text = "Zo\xC3\xAB \xE2\x82\xAC\n\xF0\x9F\x98\x80";
    ASSERT_TRUE(pty::term_copy(host, core::Os::Windows, text).ok());
    EXPECT_EQ(read_text(c.log), "clip\n");
    EXPECT_EQ(read_text(c.dir / "input"), core::utf16le_with_bom(text));

    write_text(c.dir / "errors", "ERROR: Access is denied.\r\n");
    ScopedEnv status("VORN_CLIP_STATUS", "1");
    ScopedEnv errors("VORN_CLIP_ERRORS", core::utf8_from_path(c.dir / "errors").c_str());
    auto failed = pty::term_copy(host, core::Os::Windows, "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "ERROR: Access is denied.\r\n");
}

TEST(ClipboardWin, PasteAsksPowerShellForUtf8AndDropsItsLineEnd) {
    Clipboard c;
    write_text(c.dir / "output", "Zo\xC3\xAB \xE2\x82\xAC\r\nsecond\r\n");
    ScopedEnv output("VORN_POWERSHELL_OUTPUT", core::utf8_from_path(c.dir / "output").c_str());
    core::SystemHost host;
    auto pasted = pty::term_paste(host, core::Os::Windows);
    ASSERT_TRUE(pasted.ok()) << pasted.error().text();
    EXPECT_EQ(*pasted, "Zo\xC3\xAB \xE2\x82\xAC\r\nsecond");
    EXPECT_EQ(read_text(c.log),
              "powershell\t-NoProfile\t-NonInteractive\t-Command\t[Console]::OutputEncoding = "
              "New-Object System.Text.UTF8Encoding $false; Get-Clipboard -Raw\n");
}

}  // namespace
}  // namespace vorn::test
