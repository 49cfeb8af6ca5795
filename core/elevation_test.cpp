// How each elevation method is started: program, arguments, input and which run it uses.
#include "elevation.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace vorn::core {
namespace {

using test::Call;
using test::failed_output;
using test::FakeHost;
using test::ok_output;

// Holds both kinds of quote and a backslash, so any added quoting or escaping on the way to sudo
// or pkexec would change the argument and fail the comparison.
const std::string kScript = "echo 'it''s' \"q\" \\ done";

TEST(RunElevated, SudoAndPkexecPassTheScriptAsOneArgumentInTheTerminal) {
    for (auto [elevation, program] :
         {std::pair{Elevation::Sudo, "sudo"}, std::pair{Elevation::Pkexec, "pkexec"}}) {
        FakeHost host;
        // A refusal must come back as a false value inside an ok result, not as an error.
        host.on_status(program, false);
        auto r = run_elevated(elevation, host, kScript);
        ASSERT_TRUE(r.ok()) << program;
        EXPECT_FALSE(*r) << program;
        ASSERT_EQ(host.calls().size(), 1u);
        const Call& c = host.calls()[0];
        EXPECT_EQ(c.program, program);
        EXPECT_EQ(c.args, (Args{"sh", "-c", kScript}));
        // The status run shares the terminal, where a password prompt can be shown and answered.
        EXPECT_TRUE(c.status_call);
    }
}

// The script mixes a single quote, a double quote and a backslash, so both the shell layer and the
// AppleScript layer have something to escape.
TEST(RunElevated, OsascriptRunsTheQuotedScriptThroughDoShellScript) {
    FakeHost host;
    host.on_any("osascript", ok_output());
    auto r = run_elevated(Elevation::Osascript, host, "a'b\"c\\d");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    const Call& c = host.calls().at(0);
    EXPECT_FALSE(c.status_call);
    // The whole script travels in the -e argument, so nothing is sent on standard input.
    EXPECT_FALSE(c.input.has_value());
    // sh -c 'a'\''b"c\d', then \ doubled and " escaped for the AppleScript string.
    EXPECT_EQ(
        c.args,
        (Args{"-e", R"(do shell script "sh -c 'a'\\''b\"c\\d'" with administrator privileges)"}));
}

TEST(RunElevated, PowerShellSendsTheFramedScriptOnStandardInput) {
    FakeHost host;
    // A completed run with exit status 1 becomes false through captured_success.
    host.on_any("powershell", failed_output("", 1));
    // The letters outside ASCII show that the text reaches standard input unchanged; the launcher
    // decodes that input as UTF-8.
    auto r = run_elevated(Elevation::PowerShell, host, "Write-Host 'Grüße'");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    const Call& c = host.calls().at(0);
    ASSERT_EQ(c.args.size(), 4u);
    EXPECT_EQ((Args{c.args[0], c.args[1], c.args[2]}),
              (Args{"-NoProfile", "-NonInteractive", "-Command"}));
    // Spelled out in full instead of compared with powershell_launcher_line, so a change to the
    // constant has to be made here on purpose as well.
    EXPECT_EQ(
        c.args[3],
        "try { $s = (New-Object IO.StreamReader([Console]::OpenStandardInput(), "
        "[Text.Encoding]::UTF8)).ReadToEnd(); $e = "
        "[Convert]::ToBase64String([Text.Encoding]::Unicode."
        "GetBytes($s)); $p = Start-Process powershell.exe -Verb RunAs -Wait -PassThru "
        "-ArgumentList "
        "'-NoProfile','-ExecutionPolicy','Bypass','-EncodedCommand',$e; exit $p.ExitCode } catch { "
        "Write-Error $_; exit 1 }");
    // The frame surrounds the script: the error trap comes first, and "exit 0" follows on a line
    // of its own.
    EXPECT_EQ(c.input.value(),
              "$ErrorActionPreference = 'Stop'\n"
              "trap { Write-Host \"vorn: $_\" -ForegroundColor Red; Read-Host 'Press Enter to "
              "close'; exit 1 }\n"
              "Write-Host 'Grüße'\nexit 0\n");
}

TEST(RunElevated, AStartFailureIsAnErrorButAMissingCapturedProgramIsFalse) {
    FakeHost host;
    host.on_status("sudo", CoreError::os(ENOENT));
    // Only ENOENT is reworded to name the program. Another code, such as EACCES, passes through
    // in_terminal with its number kept, which the code() comparison below relies on.
    host.on_status("pkexec", CoreError::os(EACCES));
    auto sudo = run_elevated(Elevation::Sudo, host, "true");
    ASSERT_FALSE(sudo.ok());
    EXPECT_EQ(sudo.error().text(), "sudo: not found");
    auto pkexec = run_elevated(Elevation::Pkexec, host, "true");
    ASSERT_FALSE(pkexec.ok());
    EXPECT_EQ(pkexec.error().code(), EACCES);

    host.on_any("osascript",
                [](const Call&) -> Result<CommandOutput> { return CoreError::os(EACCES); });
    // An error from the captured run is passed on as it is; only a run that completed is turned
    // into true or false.
    auto osa = run_elevated(Elevation::Osascript, host, "true");
    ASSERT_FALSE(osa.ok());
    EXPECT_EQ(osa.error().code(), EACCES);

    // FakeHost answers an unscripted program as not found, as run_output does.
    auto ps = run_elevated(Elevation::PowerShell, host, "true");
    ASSERT_TRUE(ps.ok());
    EXPECT_FALSE(*ps);
}

}  // namespace
}  // namespace vorn::core
