// vorn-cli.exe run under wine as a user runs it, with its home folder (USERPROFILE) in a
// temporary folder: exact texts and exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "command_run.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

struct Command {
    TempDir home;
    ScopedEnv profile{"USERPROFILE", home.path().string().c_str()};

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

TEST(WindowsCommand, LaptopStatusNotConnectedAndShareKeep) {
    Command run;
    run.expect({"laptop", "status"}, 1, "",
               "vorn: this laptop is not connected yet; run vorn laptop connect\n");
    run.expect({"laptop", "share", "keep", "5"}, 0, "", "");
    EXPECT_EQ(read_text(run.home / ".config" / "vorn" / "share-keep-days"), "5");
}

TEST(WindowsCommand, LaptopCommandsNeedUserprofile) {
    Command run;
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv no_home("USERPROFILE", value);
        run.expect({"laptop", "status"}, 2, "",
                   "vorn: the home directory is not set (HOME, or USERPROFILE on Windows)\n");
    }
}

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
    const fs::path standins = (build_dir() / "tests" / "windows" / "bin").make_preferred();
    for (const bool tailscale_on_path : {true, false}) {
        SCOPED_TRACE(tailscale_on_path ? "tailscale on PATH" : "tailscale in Program Files");
        Command run;
        const fs::path log = run.home / "calls.log";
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
        const char* old_path = std::getenv("PATH");
        const std::string path = search_first.string() + ";" + (old_path ? old_path : "");
        ScopedEnv search("PATH", path.c_str());
        ScopedEnv calls("VORN_STANDIN_LOG", log.string().c_str());
        ScopedEnv status("VORN_TAILSCALE_OUTPUT",
                         fixture("tailscale-status.json").string().c_str());
        ScopedEnv no_ssh_output("VORN_SSH_OUTPUT", nullptr);
        ScopedEnv ssh_ok("VORN_SSH_STATUS", nullptr);

        run.expect({"laptop", "connect"}, 1,
                   "==> Finding your server on Tailscale\n"
                   "  vorn is 100.88.14.9\n"
                   "==> SSH\n"
                   "==> Fetching the environment's certificate\n",
                   "vorn: the server has no local CA yet (); check that the environment is "
                   "running with 'sudo vorn host status' on the server\n");
        EXPECT_EQ(read_text(log),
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

}  // namespace
}  // namespace vorn::test
