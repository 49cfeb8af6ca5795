// Elevated scripts through the stand-in elevating programs, run by the real SystemHost, so
// the script's bytes are checked where a shell really reads them.
#include "elevation.h"

#include <gtest/gtest.h>

#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

using core::Elevation;
using core::run_elevated;
using core::SystemHost;

// Every character the quoting layers must carry: both quotes, backslashes, $, `, a line feed.
const std::string kPayload = "it's \"quoted\" \\ back\\\\slash $HOME `id` \\n\nÄ ✓ end";

// The quoted 'EOF' stops the shell from expanding $HOME and `id` in the payload. The here-document
// ends its text with a line feed, so the file holds kPayload plus "\n". The path is not quoted, so
// it must not contain spaces.
std::string script_writing(const std::filesystem::path& out) {
    return "cat > " + out.string() + " <<'EOF'\n" + kPayload + "\nEOF\necho wrote";
}

// For osascript the shell script travels inside an AppleScript string, where quotes and
// backslashes need escaping of their own. One layer too few or too many would show in the file.
TEST(ElevatedScripts, OsascriptCarriesQuotesAndBackslashesToTheShellUnchanged) {
    Standins s({"osascript"});
    TempDir t;
    SystemHost host;
    auto r = run_elevated(Elevation::Osascript, host, script_writing(t / "out"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(*r);
    EXPECT_EQ(read_text(t / "out"), kPayload + "\n");
    // A single call, so the user would be asked only once.
    EXPECT_EQ(s.calls_of("osascript").size(), 1u);
}

// Both outcomes are a result holding false, not an error: the program was started, but the work
// was not done. Status 3 of the script is not passed on.
TEST(ElevatedScripts, OsascriptCancelOrAFailingScriptIsFalse) {
    struct Case {
        const char* mode;
        const char* script;
    } cases[] = {{"cancel", "true"}, {"run", "echo nope >&2; exit 3"}};
    for (const auto& c : cases) {
        Standins s({"osascript"});
        s.set("osascript-mode", c.mode);
        SystemHost host;
        auto r = run_elevated(Elevation::Osascript, host, c.script);
        ASSERT_TRUE(r.ok()) << c.mode;
        EXPECT_FALSE(*r) << c.mode;
    }
}

TEST(ElevatedScripts, SudoAndPkexecRunTheScriptAndReportItsStatus) {
    for (const char* program : {"sudo", "pkexec"}) {
        const Elevation e = std::string(program) == "sudo" ? Elevation::Sudo : Elevation::Pkexec;
        Standins s({program});
        TempDir t;
        SystemHost host;
        auto ok = run_elevated(e, host, script_writing(t / "out"));
        ASSERT_TRUE(ok.ok()) << program << ": " << ok.error().text();
        EXPECT_TRUE(*ok) << program;
        EXPECT_EQ(read_text(t / "out"), kPayload + "\n") << program;

        auto failed = run_elevated(e, host, "exit 4");
        ASSERT_TRUE(failed.ok());
        EXPECT_FALSE(*failed) << program;
    }
}

// The script would leave a file named "ran". Its absence tells a refused prompt from a script that
// ran and failed, since both are reported as false.
TEST(ElevatedScripts, ACancelledOrDismissedPromptIsFalseAndRunsNothing) {
    struct Case {
        const char* program;
        Elevation elevation;
        const char* setting;
        const char* mode;
    } cases[] = {
        {"sudo", Elevation::Sudo, "sudo-mode", "cancel"},
        {"pkexec", Elevation::Pkexec, "pkexec-mode", "dismiss"},
        {"pkexec", Elevation::Pkexec, "pkexec-mode", "deny"},
    };
    for (const auto& c : cases) {
        Standins s({c.program});
        s.set(c.setting, c.mode);
        TempDir t;
        SystemHost host;
        auto r = run_elevated(c.elevation, host, "touch " + (t / "ran").string());
        ASSERT_TRUE(r.ok()) << c.mode;
        EXPECT_FALSE(*r) << c.mode;
        EXPECT_FALSE(std::filesystem::exists(t / "ran")) << c.mode;
    }
}

TEST(ElevatedScripts, AMissingSudoOrPkexecIsAnErrorAMissingOsascriptIsFalse) {
    Standins s({});
    ScopedEnv path("PATH", s.bin().c_str());
    SystemHost host;
    for (auto [e, program] :
         {std::pair{Elevation::Sudo, "sudo"}, std::pair{Elevation::Pkexec, "pkexec"}}) {
        auto r = run_elevated(e, host, "true");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), std::string(program) + ": not found");
    }
    // For these two a program that cannot be found is folded into false, the same answer as a
    // declined prompt, so a caller cannot tell them apart.
    for (Elevation e : {Elevation::Osascript, Elevation::PowerShell}) {
        auto r = run_elevated(e, host, "true");
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(*r);
    }
}

TEST(ElevatedScripts, PowerShellScriptReachesTheElevatedShellUnchanged) {
    Standins s({"powershell"});
    SystemHost host;
    // PowerShell takes the curly apostrophe as a single quote too, so it is doubled to stand for
    // one inside the quoted path. The line feed and the non-ASCII letters must survive as well.
    const std::string script =
        "certutil -addstore -f Root 'C:\\Users\\O’’Brien\\ca.pem'\nWrite-Host 'Grüße ✓'";
    auto r = run_elevated(Elevation::PowerShell, host, script);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(*r);
    EXPECT_EQ(read_text(s.state() / "elevated-script"), core::powershell_framed_script(script));
    ASSERT_EQ(s.calls_of("powershell").size(), 1u);
    EXPECT_EQ(s.calls_of("powershell")[0].input.value(), core::powershell_framed_script(script));
}

// In the first case the prompt is declined; in the second the elevated shell starts but ends with
// status 1. Both give false.
TEST(ElevatedScripts, PowerShellDeclinedPromptOrFailedScriptIsFalse) {
    struct Case {
        const char* setting;
        const char* value;
    } cases[] = {{"ps-mode", "decline"}, {"ps-exit", "1"}};
    for (const auto& c : cases) {
        Standins s({"powershell"});
        s.set(c.setting, c.value);
        SystemHost host;
        auto r = run_elevated(Elevation::PowerShell, host, "Clear-DnsClientCache");
        ASSERT_TRUE(r.ok()) << c.value;
        EXPECT_FALSE(*r) << c.value;
        // A declined prompt never opens the elevated window.
        EXPECT_EQ(std::filesystem::exists(s.state() / "elevated-script"),
                  std::string(c.value) != "decline");
    }
}

}  // namespace
}  // namespace vorn::test
