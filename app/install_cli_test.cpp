/*
 * Checks the Windows side of install_cli by passing Os::Windows instead of relying on the build's
 * own system. Files are really copied inside a temporary folder, while PowerShell is a FakeHost
 * answer, so the user's stored Path isn't touched. The tests follow the order install_cli works
 * in: read the sidecar, replace the command if the bytes differ, then run the Path script. A
 * failure at one step must leave the later ones undone.
 */
#include "install_cli.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "path_text.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

using app::CliInstall;
using core::Os;

// Repeats the argument list add_to_user_path builds. The script comes from user_path_script
// itself, so its wording is pinned separately, in ThePathScriptText.
core::Args powershell_args(const std::filesystem::path& tools) {
    return {"-NoProfile", "-NonInteractive", "-Command", app::user_path_script(tools)};
}

}  // namespace

TEST(InstallCliWindows, CopiesWhenDifferentAndAlwaysRunsThePathScript) {
    TempDir dir;
    const auto home = dir / "home";
    const auto sidecar = dir / "app/vorn-cli.exe";
    write_text(sidecar, "MZ cli one");
    const auto tools = core::bin_dir(home);
    FakeHost host;
    host.on("powershell", powershell_args(tools), ok_output());

    auto first = app::install_cli(host, home, sidecar, Os::Windows);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->kind, CliInstall::Installed);
    EXPECT_EQ(first->path, tools / "vorn.exe");
    EXPECT_EQ(read_text(tools / "vorn.exe"), "MZ cli one");
    // The copy is written under this name first and then renamed, so nothing may be left of it
    // after a success.
    EXPECT_FALSE(std::filesystem::exists(tools / ".vorn.exe.new"));

    auto again = app::install_cli(host, home, sidecar, Os::Windows);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, CliInstall::AlreadyCurrent);

    // The length stays at ten bytes, so a comparison by size alone would miss the change.
    write_text(sidecar, "MZ cli onf");  // one byte differs
    auto changed = app::install_cli(host, home, sidecar, Os::Windows);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->kind, CliInstall::Installed);
    EXPECT_EQ(read_text(tools / "vorn.exe"), "MZ cli onf");
    const auto calls = host.calls_of("powershell");
    // Three installs make three runs, the AlreadyCurrent one included: the Path entry is checked
    // even when no file is copied.
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) EXPECT_EQ(call.input, std::nullopt);
}

TEST(InstallCliWindows, ThePathScriptText) {
    // The apostrophe in o'brien is doubled, which is how PowerShell writes one inside single
    // quotes. Where-Object drops empty entries, so an empty Path doesn't gain a leading semicolon.
    EXPECT_EQ(app::user_path_script("C:\\Users\\o'brien\\.local\\share\\vorn\\bin"),
              "$d = 'C:\\Users\\o''brien\\.local\\share\\vorn\\bin'; $p = "
              "[Environment]::GetEnvironmentVariable('Path', 'User'); if (-not (($p -split ';') "
              "-contains $d)) { [Environment]::SetEnvironmentVariable('Path', ((@($p -split ';') "
              "+ $d) | Where-Object { $_ }) -join ';', 'User') }");
    // Home folders a user's name can make stay inside the one quoted string: PowerShell also
    // ends a quoted string at a typographic quote, and never expands inside single quotes.
    const struct {
        // Some literals below are split after \x99 because the B of Brien would otherwise be read
        // as a further hex digit.
        std::string folder, quoted;
    } cases[] = {
        {"O\xE2\x80\x99"
         "Brien",
         "'O\xE2\x80\x99\xE2\x80\x99"
         "Brien'"},
        {"$(Remove-Item x)", "'$(Remove-Item x)'"},
        {"a;b", "'a;b'"},
        {"Zo\xC3\xAB \xE6\x9D\xB1", "'Zo\xC3\xAB \xE6\x9D\xB1'"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(app::user_path_script(core::path_from_utf8(c.folder))
                        .starts_with("$d = " + c.quoted + "; $p = "))
            << c.folder;
}

TEST(InstallCliWindows, Failures) {
    TempDir dir;
    const auto home = dir / "home";
    const auto sidecar = dir / "vorn-cli.exe";
    const auto tools = core::bin_dir(home);
    {
        // No sidecar: nothing is done, PowerShell is not asked.
        FakeHost host;
        auto r = app::install_cli(host, home, sidecar, Os::Windows);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, CliInstall::NoSource);
        EXPECT_TRUE(host.calls().empty());
        // The sidecar is read before a folder is made, so not even the home folder appears.
        EXPECT_FALSE(std::filesystem::exists(home));
    }
    write_text(sidecar, "new");
    {
        // PowerShell missing: the run fails with its not-found text; the command is in place.
        FakeHost host;
        host.on_any("powershell", failed_output("powershell: not found", 127));
        auto r = app::install_cli(host, home, sidecar, Os::Windows);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  "could not add " + tools.string() + " to your PATH: powershell: not found");
        EXPECT_EQ(read_text(tools / "vorn.exe"), "new");
    }
    {
        // A rename that cannot replace the installed command: the temporary file goes, the
        // old command stays.
        std::filesystem::remove(tools / "vorn.exe");
        // A folder with a file in it now holds the command's name. Reading it as a file fails,
        // which counts as "differs", and the rename can't replace a folder that isn't empty.
        write_text(tools / "vorn.exe" / "busy", "old");
        FakeHost host;
        auto r = app::install_cli(host, home, sidecar, Os::Windows);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Io);
        EXPECT_FALSE(std::filesystem::exists(tools / ".vorn.exe.new"));
        EXPECT_EQ(read_text(tools / "vorn.exe" / "busy"), "old");
        // The failed replacement returns before the Path step.
        EXPECT_TRUE(host.calls().empty());
    }
    {
        // The tools folder cannot be made.
        TempDir other;
        // A plain file stands where a parent of the tools folder has to be, so create_dirs fails
        // before a temporary file is written.
        write_text(other / "home/.local/share/vorn", "a file");
        FakeHost host;
        auto r = app::install_cli(host, other / "home", sidecar, Os::Windows);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Io);
    }
}

}  // namespace vorn::test
