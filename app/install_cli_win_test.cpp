// The command install on Windows under wine: real folders, a real rename, a command that runs,
// and the PATH step through the real host to a logging powershell.exe first on PATH (wine's
// own powershell is a stub that does nothing and succeeds, so it must not be the one found).
#include <gtest/gtest.h>
#include <windows.h>

#include "app_child.h"
#include "child_env.h"
#include "fake_host.h"
#include "folders.h"
#include "install_cli.h"
#include "path_text.h"
#include "system_host.h"
#include "temp_dir.h"
#include "text.h"
#include "win_error.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using app::CliInstall;

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

struct Home {
    TempDir dir;
    // A home outside ASCII: every path must reach Windows as UTF-16, never through a code page.
    fs::path home = dir.path() / core::path_from_utf8("Zo\xC3\xAB");
    fs::path tools = core::bin_dir(home);
    fs::path sidecar = dir / "vorn-cli.exe";
    FakeHost host;
    Home() {
        host.on_any("powershell", ok_output());
        EXPECT_TRUE(::CopyFileW(app_child().c_str(), sidecar.c_str(), FALSE));
    }
};

TEST(InstallCliWin, IntoAToolsFolderNotThereYetThenLeftAloneWhenCurrent) {
    Home h;
    auto r = app::install_cli(h.host, h.home, h.sidecar, core::Os::Windows);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->kind, CliInstall::Installed);
    EXPECT_EQ(r->path, h.tools / "vorn.exe");
    EXPECT_EQ(entries(h.tools), std::vector<fs::path>{"vorn.exe"});
    core::SystemHost real;
    auto run = real.run_output(core::utf8_from_path(r->path), {"--version"}, std::nullopt);
    ASSERT_TRUE(run && run->success);
    EXPECT_EQ(core::trim(run->stdout_text), "vorn 1.4.4 (laptop)");
    const auto calls = h.host.calls_of("powershell");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].args.back().find("'" + core::utf8_from_path(h.tools) + "'"),
              std::string::npos);

    // Held open without sharing writes or deletes: any rewrite or rename over it would fail.
    const HANDLE held = ::CreateFileW(r->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto again = app::install_cli(h.host, h.home, h.sidecar, core::Os::Windows);
    ::CloseHandle(held);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->kind, CliInstall::AlreadyCurrent);
    EXPECT_EQ(h.host.calls_of("powershell").size(), 2u);
}

TEST(InstallCliWin, ARunningCommandBlocksTheRenameAndKeepsWorking) {
    Home h;
    ASSERT_TRUE(app::install_cli(h.host, h.home, h.sidecar, core::Os::Windows));
    const fs::path installed = h.tools / "vorn.exe";
    const std::string old_bytes = read_text(installed);
    // A newer sidecar: the same program with one byte more at its end.
    write_text(h.sidecar, old_bytes + "!");
    TempDir marks;
    core::SystemHost real;
    ASSERT_TRUE(
        real.start_detached(core::utf8_from_path(installed), {"hang", marks.path().string()}));
    const HungChild running(hung_child(marks.path(), std::chrono::seconds(20)));
    ASSERT_TRUE(running);

    const std::string report = app::install_cli_report(h.host, h.home, h.sidecar);
    EXPECT_EQ(report, "vorn: could not install the vorn command: " +
                          core::windows_error(ERROR_ACCESS_DENIED).text() + "\n");
    EXPECT_EQ(entries(h.tools), std::vector<fs::path>{"vorn.exe"});
    EXPECT_EQ(read_text(installed), old_bytes);
    auto run = real.run_output(core::utf8_from_path(installed), {"--version"}, std::nullopt);
    ASSERT_TRUE(run && run->success);
    EXPECT_EQ(core::trim(run->stdout_text), "vorn 1.4.4 (laptop)");

    const HANDLE hung = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, running.pid());
    ASSERT_TRUE(hung);
    ::TerminateProcess(hung, 1);
    ::WaitForSingleObject(hung, INFINITE);
    ::CloseHandle(hung);
    // With the old command gone, the next start replaces it.
    EXPECT_EQ(app::install_cli_report(h.host, h.home, h.sidecar), "");
    EXPECT_EQ(read_text(installed), old_bytes + "!");
}

fs::path powershell_standin_dir() {
    return build_dir() / "tests" / "windows" / "powershell";
}

// PATH led by the powershell stand-in's folder.
std::string standin_first_on_path() {
    return core::utf8_from_path(powershell_standin_dir()) + ";" +
           core::env_value("PATH").value_or("");
}

// A home whose tools folder holds a space, a quote and a letter outside ASCII, and PATH as
// given; the powershell stand-in logs its words and keeps what it read on its input.
struct RealPowerShell {
    TempDir dir;
    fs::path home = dir.path() / core::path_from_utf8("O'Brien Zo\xC3\xAB");
    fs::path tools = core::bin_dir(home);
    fs::path sidecar = dir / "vorn-cli.exe";
    fs::path log = dir / "powershell.log";
    fs::path input = dir / "powershell.input";
    ScopedEnv log_env{"VORN_STANDIN_LOG", core::utf8_from_path(log).c_str()};
    ScopedEnv input_env{"VORN_POWERSHELL_INPUT", core::utf8_from_path(input).c_str()};
    explicit RealPowerShell(const std::string& path) : path_env("PATH", path.c_str()) {
        EXPECT_TRUE(::CopyFileW(app_child().c_str(), sidecar.c_str(), FALSE));
    }
    ScopedEnv path_env;
};

TEST(InstallCliWin, ThePathScriptNamesTheToolsFolderQuoted) {
    RealPowerShell p(standin_first_on_path());
    core::SystemHost host;
    auto r = app::install_cli(host, p.home, p.sidecar, core::Os::Windows);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->path, p.tools / "vorn.exe");
    const std::string script = app::user_path_script(p.tools);
    // The words arrive byte for byte, the folder's quote doubled inside the script's string.
    EXPECT_EQ(read_text(p.log),
              "powershell\t-NoProfile\t-NonInteractive\t-Command\t" + script + "\n");
    std::string quoted = core::utf8_from_path(p.tools);
    quoted.replace(quoted.find("O'Brien"), 7, "O''Brien");
    EXPECT_TRUE(script.starts_with("$d = '" + quoted + "'; ")) << script;
    EXPECT_EQ(read_text(p.input), "");
}

TEST(InstallCliWin, AFailedPathStepIsReportedWithTheCommandInPlace) {
    TempDir empty;
    struct Case {
        const char* name;
        std::string path;
        const char* status;
        std::string errors;
        std::string reason;
    } cases[] = {
        {"fails", standin_first_on_path(), "1", "Access to the registry key is denied.\r\n",
         "Access to the registry key is denied."},
        // PATH with nothing but an empty folder: no powershell to be found, not even wine's.
        {"absent", core::utf8_from_path(empty.path()), nullptr, "", "powershell: not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealPowerShell p(c.path);
        write_text(p.dir / "errors.txt", c.errors);
        ScopedEnv status("VORN_POWERSHELL_STATUS", c.status);
        ScopedEnv errors("VORN_POWERSHELL_ERRORS",
                         core::utf8_from_path(p.dir / "errors.txt").c_str());
        core::SystemHost host;
        auto r = app::install_cli(host, p.home, p.sidecar, core::Os::Windows);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  "could not add " + core::utf8_from_path(p.tools) + " to your PATH: " + c.reason);
        EXPECT_EQ(read_text(p.tools / "vorn.exe"), read_text(p.sidecar));
    }
}

}  // namespace
}  // namespace vorn::test
