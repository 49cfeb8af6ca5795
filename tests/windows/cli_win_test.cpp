// vorn-cli.exe run under wine as a user runs it, with its home folder (USERPROFILE) in a
// temporary folder: exact texts and exit statuses.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "child_env.h"
#include "command_run.h"
#include "elevation.h"
#include "folders.h"
#include "path_text.h"
#include "ssh_access.h"
#include "system_host.h"
#include "temp_dir.h"
#include "text.h"
#include "wide_text.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using core::path_from_utf8;
using core::utf8_from_path;

// A user whose profile folder's name is outside ASCII, and outside every Western code page.
const std::string user_outside_ascii = "Jos\xC3\xA9 M\xC3\xBCller \xE5\xBC\xA0\xE4\xBC\x9F";

// The home folder is the temporary folder itself, or the profile folder `Users\<user>` in it.
struct Command {
    TempDir temp;
    fs::path home;
    ScopedEnv profile;

    explicit Command(const std::string& user = "")
        : home(user.empty() ? temp.path() : temp.path() / "Users" / path_from_utf8(user)),
          profile("USERPROFILE", utf8_from_path(home).c_str()) {
        fs::create_directories(home);
    }

    core::CommandOutput vorn(const core::Args& args) {
        return run_command(build_dir() / "cli" / "vorn-cli.exe", args);
    }
    void expect(const core::Args& args, int status, const std::string& out,
                const std::string& err) {
        expect_command(build_dir() / "cli" / "vorn-cli.exe", args, status, out, err);
    }
};

TEST(WindowsCommand, VersionAndHelp) {
    Command run;
    for (const core::Args& args :
         {core::Args{"--version"}, core::Args{"-V"}, core::Args{"version"}})
        run.expect(args, 0, "vorn 1.4.4 (laptop)\n", "");
    const auto help = run.vorn({"help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.stderr_text, "");
    EXPECT_EQ(
        help.stdout_text.rfind("vorn for your laptop\nUsage: vorn [OPTIONS] [SUBCOMMAND]\n", 0),
        0u);
    // Line feeds leave the command as they are, never as carriage return and line feed.
    EXPECT_EQ(help.stdout_text.find('\r'), std::string::npos);
}

TEST(WindowsCommand, UsageErrorsEndWithStatusTwo) {
    Command run;
    run.expect({"laptop", "frobnicate"}, 2, "",
               usage_error("The following argument was not expected: frobnicate",
                           "vorn laptop [OPTIONS] <SUBCOMMAND>"));
    run.expect({"laptop", "share", "keep", "-1"}, 2, "",
               usage_error("DAYS: not a whole number from 0 to 4294967295",
                           "vorn laptop share keep [OPTIONS] <DAYS>"));
    // Text outside ASCII arrives as the user typed it.
    run.expect({"open", "caf\xC3\xA9"}, 2, "", "vorn: caf\xC3\xA9 is not a project name\n");
}

// The command prints UTF-8 to the console it runs in, and leaves that console with the code
// page it found: the user's later programs print in it as before.
TEST(WindowsCommand, TheConsoleKeepsItsCodePage) {
    Command run;
    // A console of this test's own, which the command shares as a console program does.
    const HANDLE std_handles[] = {::GetStdHandle(STD_INPUT_HANDLE),
                                  ::GetStdHandle(STD_OUTPUT_HANDLE),
                                  ::GetStdHandle(STD_ERROR_HANDLE)};
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    ASSERT_TRUE(::SetConsoleOutputCP(437));
    // A return from the command's main, and its end through std::exit on a usage error.
    const std::pair<std::wstring, DWORD> runs[] = {{L"--version", 0}, {L"--no-such-option", 2}};
    for (const auto& [args, status] : runs) {
        SCOPED_TRACE(core::utf8_from_wide(args));
        const fs::path program = build_dir() / "cli" / "vorn-cli.exe";
        std::wstring line = L"\"" + program.wstring() + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &si, &pi));
        ::CloseHandle(pi.hThread);
        EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 99;
        ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hProcess);
        EXPECT_EQ(code, status);
        EXPECT_EQ(::GetConsoleOutputCP(), 437u);
    }
    ::FreeConsole();
    ::SetStdHandle(STD_INPUT_HANDLE, std_handles[0]);
    ::SetStdHandle(STD_OUTPUT_HANDLE, std_handles[1]);
    ::SetStdHandle(STD_ERROR_HANDLE, std_handles[2]);
}

TEST(WindowsCommand, LaptopStatusNotConnectedAndShareKeep) {
    for (const std::string& user : {std::string(), user_outside_ascii}) {
        SCOPED_TRACE("user " + user);
        Command run(user);
        run.expect({"laptop", "status"}, 1, "",
                   "vorn: this laptop is not connected yet; run vorn laptop connect\n");
        run.expect({"laptop", "share", "keep", "5"}, 0, "", "");
        EXPECT_EQ(read_text(run.home / ".config" / "vorn" / "share-keep-days"), "5");
    }
}

TEST(WindowsCommand, LaptopCommandsNeedUserprofile) {
    Command run;
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv no_home("USERPROFILE", value);
        run.expect({"laptop", "status"}, 2, "",
                   "vorn: the home directory is not set (HOME, or USERPROFILE on Windows)\n");
    }
}

// The stand-ins' folder (or another) first on PATH; every stand-in logs its calls to `log` and,
// unless a test says otherwise, prints nothing and succeeds.
struct StandIns {
    fs::path log;
    ScopedEnv search;
    ScopedEnv calls{"VORN_STANDIN_LOG", utf8_from_path(log).c_str()};
    ScopedEnv no_ssh_output{"VORN_SSH_OUTPUT", nullptr}, ssh_ok{"VORN_SSH_STATUS", nullptr};
    ScopedEnv no_mutagen_output{"VORN_MUTAGEN_OUTPUT", nullptr},
        mutagen_ok{"VORN_MUTAGEN_STATUS", nullptr};

    static fs::path folder() {
        return (build_dir() / "tests" / "windows" / "bin").make_preferred();
    }
    static std::string path_with(const fs::path& first) {
        const auto old = core::env_value("PATH");
        return utf8_from_path(first) + ";" + old.value_or("");
    }
    explicit StandIns(fs::path log_file, const fs::path& first = folder())
        : log(std::move(log_file)), search("PATH", path_with(first).c_str()) {}
};

// Puts a program where an installer would, in the prefix's C: drive, for the test's length.
struct Installed {
    fs::path folder;
    Installed(const fs::path& program, const fs::path& at) : folder(at.parent_path()) {
        fs::create_directories(folder);
        fs::copy_file(program, at, fs::copy_options::overwrite_existing);
    }
    ~Installed() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// The real connect against stand-ins for tailscale and ssh, which log every call: the Windows
// steps run in order with their exact arguments (quoting a remote command line included) up to
// the certificate fetch, which finds no certificate because the stand-in prints none. Tailscale
// is found on PATH, or else where its Windows installer puts it.
TEST(WindowsCommand, ConnectRunsTheStepsUpToTheCertificateFetch) {
    const fs::path standins = StandIns::folder();
    for (const bool tailscale_on_path : {true, false}) {
        for (const std::string& user : {std::string(), user_outside_ascii}) {
            SCOPED_TRACE(tailscale_on_path ? "tailscale on PATH" : "tailscale in Program Files");
            SCOPED_TRACE("user " + user);
            Command run(user);
            // Without tailscale on PATH, ssh alone goes into a folder of its own.
            fs::path search_first = standins;
            std::optional<Installed> in_program_files;
            if (!tailscale_on_path) {
                search_first = (run.home / "ssh-only").make_preferred();
                fs::create_directories(search_first);
                fs::copy_file(standins / "ssh.exe", search_first / "ssh.exe");
                in_program_files.emplace(standins / "tailscale.exe",
                                         "C:\\Program Files\\Tailscale\\tailscale.exe");
            }
            StandIns calls(run.home / "calls.log", search_first);
            ScopedEnv status("VORN_TAILSCALE_OUTPUT",
                             utf8_from_path(fixture("tailscale-status.json")).c_str());

            run.expect({"laptop", "connect"}, 1,
                       "==> Finding your server on Tailscale\n"
                       "  vorn is 100.88.14.9\n"
                       "==> SSH\n"
                       "==> Fetching the environment's certificate\n",
                       "vorn: the server has no local CA yet (); check that the environment is "
                       "running with 'sudo vorn host status' on the server\n");
            // With Mutagen on PATH, connect first asks whether it syncs the code folder already.
            const std::string mutagen_asked =
                tailscale_on_path ? "mutagen\tsync\tlist\tvorn-code\n" : "";
            EXPECT_EQ(read_text(calls.log),
                      mutagen_asked +
                          "tailscale\tstatus\t--json\n"
                          "ssh\t-o\tBatchMode=yes\t-o\tConnectTimeout=15\t-o\t"
                          "StrictHostKeyChecking=accept-new\tvorn\ttrue\n"
                          "ssh\tvorn\tcat .local/share/vorn/ca.cert.pem 2>/dev/null || cat "
                          ".local/share/tulm/ca.cert.pem\n");
            // The alias the login check used names the address just found.
            EXPECT_NE(read_text(run.home / ".ssh" / "config")
                          .find("\nHost vorn\n    HostName 100.88.14.9\n    User dev\n"),
                      std::string::npos);
            // Nothing of a run that stopped is recorded as connected.
            EXPECT_FALSE(fs::exists(run.home / ".config" / "vorn" / "laptop.json"));
        }
    }
}

// The elevated scripts go to the unelevated powershell on its input, in the frame that stops
// at the first error; the frame and the launcher line are checked byte for byte where they
// are made (tests/elevation_run_test.cpp, with a stand-in that decodes what the elevated
// powershell would get). The scripts themselves are checked here.
const std::string dns_undo =
    "Get-DnsClientNrptRule | Where-Object Comment -eq 'vorn' | Remove-DnsClientNrptRule -Force\n"
    "Clear-DnsClientCache";

// A laptop connected to the server at 100.88.14.9 as connect leaves it, with the stand-ins of
// tailscale, ssh and mutagen first on PATH and a logging powershell before wine's own, which
// would do nothing and succeed.
struct Connected {
    Command run;
    fs::path cfg = run.home / ".config" / "vorn";
    fs::path powershell_input = run.home / "powershell-input";
    StandIns calls;
    ScopedEnv status{"VORN_TAILSCALE_OUTPUT",
                     utf8_from_path(fixture("tailscale-status.json")).c_str()};
    ScopedEnv input{"VORN_POWERSHELL_INPUT", utf8_from_path(powershell_input).c_str()};
    ScopedEnv approved{"VORN_POWERSHELL_STATUS", nullptr};

    static fs::path powershell_folder() {
        return (build_dir() / "tests" / "windows" / "powershell").make_preferred();
    }
    explicit Connected(const std::string& user)
        : run(user),
          calls(run.home / "calls.log", StandIns::folder()),
          path_env("PATH", StandIns::path_with(powershell_folder()).c_str()) {
        write_text(cfg / "laptop.json", nlohmann::json{{"server", "vorn"},
                                                       {"address", "100.88.14.9"},
                                                       {"code_dir", utf8_from_path(code())}}
                                            .dump());
        write_text(cfg / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
        write_text(run.home / ".ssh" / "config", "Host other\n    User me\n");
        EXPECT_TRUE(core::write_ssh_block(run.home, "100.88.14.9").ok());
        write_text(code() / "web" / "index.html", "mine");
        write_text(run.home / "vorn-share" / "keep.txt", "kept");
    }
    fs::path code() const { return run.home / "Code"; }
    std::string powershell_call() const {
        return "powershell\t-NoProfile\t-NonInteractive\t-Command\t" +
               std::string(core::powershell_launcher_line) + "\n";
    }

  private:
    ScopedEnv path_env;
};

const std::string terminated =
    "mutagen\tsync\tterminate\tvorn-code\n"
    "mutagen\tsync\tterminate\tvorn-share\n"
    "mutagen\tsync\tterminate\tvorn-share-out\n"
    "mutagen\tsync\tterminate\tvorn-shots\n";

TEST(WindowsCommand, LaptopStatusConnected) {
    for (const std::string& user : {std::string(), user_outside_ascii}) {
        SCOPED_TRACE("user " + user);
        Connected laptop(user);
        const fs::path listing = laptop.run.home / "mutagen-list";
        write_text(listing, "Status: Watching for changes\n");
        ScopedEnv sessions("VORN_MUTAGEN_OUTPUT", utf8_from_path(listing).c_str());
        const auto status = laptop.run.vorn({"laptop", "status"});
        EXPECT_EQ(status.exit_code, 0);
        EXPECT_EQ(status.stderr_text, "");
        const auto lines = core::lines(status.stdout_text);
        ASSERT_EQ(lines.size(), 5u) << status.stdout_text;
        EXPECT_EQ(lines[0], "Server:     vorn (100.88.14.9, online)");
        EXPECT_EQ(lines[1], "SSH:        ok");
        // What the tailnet's names resolve to is the machine's own DNS; either way the advice
        // is Windows' own.
        EXPECT_TRUE(lines[2] ==
                        "DNS:        *.vorn.internal does not resolve; run vorn laptop connect" ||
                    lines[2].starts_with("DNS:        *.vorn.internal resolves to "))
            << lines[2];
        EXPECT_EQ(lines[3], "File sync:  Watching for changes");
        EXPECT_EQ(lines[4], "Sharing:    ok");
        EXPECT_EQ(read_text(laptop.calls.log),
                  "tailscale\tstatus\t--json\n"
                  "ssh\t-o\tBatchMode=yes\t-o\tConnectTimeout=10\tvorn\ttrue\n"
                  "mutagen\tsync\tlist\tvorn-code\n"
                  "mutagen\tsync\tlist\tvorn-share\n");
    }
}

TEST(WindowsCommand, LaptopDisconnectRemovesTheRouteElevatedAndKeepsTheFiles) {
    for (const std::string& user : {std::string(), user_outside_ascii}) {
        SCOPED_TRACE("user " + user);
        Connected laptop(user);
        laptop.run.expect(
            {"laptop", "disconnect"}, 0,
            "Disconnected. Your files stay on both sides; the certificate stays trusted.\n", "");
        EXPECT_EQ(read_text(laptop.calls.log), terminated + laptop.powershell_call());
        EXPECT_EQ(read_text(laptop.powershell_input), core::powershell_framed_script(dns_undo));
        EXPECT_EQ(read_text(laptop.run.home / ".ssh" / "config"), "Host other\n    User me\n");
        EXPECT_FALSE(fs::exists(laptop.cfg / "laptop.json"));
        EXPECT_TRUE(fs::exists(laptop.cfg / "ca.pem"));
        EXPECT_EQ(read_text(laptop.code() / "web" / "index.html"), "mine");
    }
    // A declined prompt leaves the route, and says so.
    Connected declined("");
    ScopedEnv refused("VORN_POWERSHELL_STATUS", "1");
    declined.run.expect({"laptop", "disconnect"}, 0,
                        "Note: the DNS routing is still in place; run vorn laptop disconnect "
                        "again and approve the prompt to remove it.\n"
                        "Disconnected. Your files stay on both sides; the certificate stays "
                        "trusted.\n",
                        "");
    EXPECT_FALSE(fs::exists(declined.cfg / "laptop.json"));
}

const std::string uninstalled =
    "vorn was removed from this laptop. Your synced folder and ~/vorn-share stay as they are.\n"
    "  Delete vorn.exe yourself if you installed the command; the app is removed from Settings "
    "> Apps.\n";

TEST(WindowsCommand, LaptopUninstallRemovesTheTrustRouteAndFolders) {
    for (const std::string& user : {std::string(), user_outside_ascii}) {
        SCOPED_TRACE("user " + user);
        Connected laptop(user);
        // The Mutagen the app installed, which runs in place of the one on PATH.
        const fs::path tools = core::bin_dir(laptop.run.home);
        fs::create_directories(tools);
        fs::copy_file(StandIns::folder() / "mutagen.exe", tools / "mutagen.exe");
        laptop.run.expect({"laptop", "uninstall"}, 0, uninstalled, "");
        const std::string ca = utf8_from_path(laptop.cfg / "ca.pem");
        EXPECT_EQ(read_text(laptop.calls.log), terminated + laptop.powershell_call() +
                                                   "mutagen\tsync\tlist\n"
                                                   "mutagen\tdaemon\tstop\n");
        EXPECT_EQ(read_text(laptop.powershell_input),
                  core::powershell_framed_script(
                      dns_undo + "\nif (Test-Path -LiteralPath '" + ca +
                      "') { certutil -delstore Root (New-Object "
                      "System.Security.Cryptography.X509Certificates.X509Certificate2('" +
                      ca + "')).Thumbprint | Out-Null }"));
        EXPECT_FALSE(fs::exists(laptop.cfg));
        EXPECT_FALSE(fs::exists(tools));
        EXPECT_EQ(read_text(laptop.run.home / ".ssh" / "config"), "Host other\n    User me\n");
        EXPECT_EQ(read_text(laptop.code() / "web" / "index.html"), "mine");
        EXPECT_EQ(read_text(laptop.run.home / "vorn-share" / "keep.txt"), "kept");
    }
}

// A file of the configuration folder that another program holds open: the folder stays, and
// the note says why in Windows' words (wine's here), not the C library's ("Broken pipe").
TEST(WindowsCommand, LaptopUninstallNamesWhatKeptAFolder) {
    Connected laptop("");
    const fs::path held_file = laptop.cfg / "held.txt";
    write_text(held_file, "open elsewhere");
    const HANDLE held = ::CreateFileW(held_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    laptop.run.expect({"laptop", "uninstall"}, 0,
                      "Note: cannot delete " + utf8_from_path(laptop.cfg) +
                          ": Sharing violation. (os error 32)\n" + uninstalled,
                      "");
    ::CloseHandle(held);
    EXPECT_TRUE(fs::exists(held_file));
}

// A file sent from a profile outside ASCII, itself named outside ASCII and the BMP, lands in
// ~/vorn-share under its own name with its bytes, and the server path printed names it so.
TEST(WindowsCommand, ShareSendKeepsTheNamesOfAProfileOutsideAscii) {
    Command run(user_outside_ascii);
    const std::string name = "Bericht f\xC3\xBCr \xE5\xBC\xA0 \xF0\x9F\x98\x80.txt";
    const fs::path file = run.home / "Downloads" / path_from_utf8(name);
    write_text(file, "Zahlen 2024\n");
    write_text(run.home / ".config" / "vorn" / "shots-folder", "laptop");
    StandIns calls(run.home / "calls.log");

    run.expect({"laptop", "share", "send", utf8_from_path(file)}, 0,
               "/home/dev/Share/laptop/" + name + "\n(copied)\n", "");
    EXPECT_EQ(read_text(run.home / "vorn-share" / path_from_utf8(name)), "Zahlen 2024\n");
    EXPECT_EQ(read_text(calls.log), "mutagen\tsync\tflush\tvorn-share\n");
}

// A project that is no longer server-only has its stale laptop copy moved aside, beside the
// code folder, before the sync session starts again from the code folder the laptop recorded.
TEST(WindowsCommand, SyncMovesAReturningProjectAsideInAProfileOutsideAscii) {
    Command run(user_outside_ascii);
    const fs::path code = run.home / "Code";
    const fs::path config = run.home / ".config" / "vorn";
    write_text(config / "laptop.json", nlohmann::json{{"server", "vorn"},
                                                      {"address", "100.88.14.9"},
                                                      {"code_dir", utf8_from_path(code)}}
                                           .dump());
    write_text(
        config / "sync.json",
        R"({"version":1,"enabled":true,"ignores":[],"server_only":["web"],"projects":["web"]})");
    write_text(config / "shots-folder", "laptop");
    write_text(code / "web" / "index.html", "<p>old</p>");
    const fs::path rules = run.home / "rules.json";
    write_text(rules, R"({"version":2,"enabled":true,"ignores":[],"projects":["web"]})");
    StandIns calls(run.home / "calls.log");
    ScopedEnv server_rules("VORN_SSH_OUTPUT", utf8_from_path(rules).c_str());

    const auto r = run.vorn({"laptop", "sync"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
    // Code-vorn-old\<seconds>\web
    std::vector<fs::path> moved;
    std::error_code none;
    for (const auto& e : fs::directory_iterator(run.home / "Code-vorn-old", none))
        moved.push_back(e.path());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(read_text(moved[0] / "web" / "index.html"), "<p>old</p>");
    EXPECT_FALSE(fs::exists(code / "web"));
    // Nothing was made beside the profile under another spelling of its name.
    const auto users = fs::directory_iterator(run.home.parent_path());
    EXPECT_EQ(std::distance(begin(users), end(users)), 1);
    EXPECT_NE(r.stdout_text.find("  Syncing again from the server: web. The older laptop copies "
                                 "are in " +
                                 utf8_from_path(moved[0]) + ".\n"),
              std::string::npos)
        << r.stdout_text;
    EXPECT_NE(read_text(calls.log).find("\t" + utf8_from_path(code) + "\tvorn:Code\n"),
              std::string::npos)
        << read_text(calls.log);
}

// The license texts by the heads of their parts ("<part>, <where it comes from>"): each text
// follows the heads of the parts it belongs to, between lines of '='.
std::vector<std::pair<std::vector<std::string>, std::string>> license_sections(
    const std::string& text) {
    const std::string rule = "\n" + std::string(80, '=') + "\n";
    std::vector<std::pair<std::vector<std::string>, std::string>> out;
    std::size_t at = text.find(rule);
    while (at != std::string::npos) {
        const std::size_t heads = at + rule.size();
        const std::size_t body = text.find(rule, heads);
        if (body == std::string::npos) break;
        std::vector<std::string> names;
        std::istringstream lines(text.substr(heads, body - heads));
        for (std::string line; std::getline(lines, line);) names.push_back(line);
        const std::size_t next = text.find(rule, body + rule.size());
        out.emplace_back(names, text.substr(body + rule.size(), next == std::string::npos
                                                                    ? std::string::npos
                                                                    : next - body - rule.size()));
        at = next;
    }
    return out;
}

// The command carries the license of every part the Windows programs are made of: the
// header-only libraries both builds take from Debian's packages, the Windows build's own
// libraries and runtimes, and the app's parts where the build includes the app.
TEST(WindowsCommand, LicensesNameEveryPartWithItsText) {
    Command run;
    const auto r = run.vorn({"licenses"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stderr_text, "");
    std::vector<std::string> parts = {
        "CLI11, from the Debian package libcli11-dev",
        "JSON for Modern C++, from the Debian package nlohmann-json3-dev",
        "zlib, from the Debian package libz-mingw-w64-dev",
        "GCC runtime libraries, from the Debian package g++-mingw-w64-x86-64-posix",
        "MinGW-w64 runtime, from the Debian package mingw-w64-x86-64-dev",
    };
    if (VORN_TEST_APP_PARTS) {
        for (const char* part : {"Libgcrypt, from the Debian package libgcrypt-mingw-w64-dev",
                                 "libgpg-error, from the Debian package libgpg-error-mingw-w64-dev",
                                 "xterm.js, from the npm package @xterm/xterm "})
            parts.emplace_back(part);
        for (const char* addon : {"fit", "search", "web-links", "webgl", "unicode11", "clipboard"})
            parts.push_back("xterm.js " + std::string(addon) +
                            " add-on, from the npm package @xterm/addon-" + addon + " ");
    }
    if (VORN_TEST_APP_PARTS && VORN_TEST_WEBVIEW2_LOADER)
        parts.emplace_back("WebView2 loader, from the NuGet package Microsoft.Web.WebView2 ");
    const auto sections = license_sections(r.stdout_text);
    for (const std::string& part : parts) {
        SCOPED_TRACE(part);
        const auto section = std::find_if(sections.begin(), sections.end(), [&](const auto& s) {
            return std::any_of(s.first.begin(), s.first.end(),
                               [&](const std::string& head) { return head.starts_with(part); });
        });
        ASSERT_NE(section, sections.end()) << r.stdout_text.substr(0, 4000);
        EXPECT_GT(section->second.size(), 200u) << section->second;
    }
    // A part whose package was not found, or whose file was not there, says so in its place.
    EXPECT_EQ(r.stdout_text.find(", from the system\n"), std::string::npos);
    EXPECT_EQ(r.stdout_text.find("(Its license file was missing"), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
