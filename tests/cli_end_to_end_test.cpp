// The built `vorn` command run as a user runs it: exact output, exit status, and what it
// leaves on disk.

#include <gtest/gtest.h>

#include "command_run.h"
#include "fake_host.h"
#include "ssh_server.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

fs::path vorn_program() {
    return build_dir() / "cli" / "vorn-cli";
}

core::CommandOutput run_vorn(const core::Args& args,
                             const std::optional<std::string>& input = std::nullopt) {
    return run_command(vorn_program(), args, input);
}

void expect_run(const core::Args& args, int status, const std::string& out,
                const std::string& err) {
    expect_command(vorn_program(), args, status, out, err);
}

TEST(CliEndToEnd, VersionLine) {
    for (const core::Args& args :
         {core::Args{}, core::Args{"-V"}, core::Args{"--version"}, core::Args{"version"}}) {
        expect_run(args, 0, "vorn 1.4.4 (laptop)\n", "");
    }
}

TEST(CliEndToEnd, UsageErrorsAndHelp) {
    expect_run({"laptop", "frobnicate"}, 2, "",
               usage_error("The following argument was not expected: frobnicate",
                           "vorn laptop [OPTIONS] <SUBCOMMAND>"));
    expect_run({"laptop", "connect", "--server"}, 2, "",
               usage_error("A value is required for '--server <SERVER>' but none was supplied",
                           "vorn laptop connect [OPTIONS]"));
    expect_run({"laptop", "connect", "--bogus"}, 2, "",
               usage_error("The following argument was not expected: --bogus",
                           "vorn laptop connect [OPTIONS]"));
    expect_run(
        {"laptop", "status", "-V"}, 2, "",
        usage_error("The following argument was not expected: -V", "vorn laptop status [OPTIONS]"));
    expect_run({"laptop", "share", "keep", "-1"}, 2, "",
               usage_error("DAYS: not a whole number from 0 to 4294967295",
                           "vorn laptop share keep [OPTIONS] <DAYS>"));
    const auto help = run_vorn({"laptop", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.stderr_text, "");
    EXPECT_EQ(
        help.stdout_text.rfind("Connect this laptop to your vorn server\nUsage: vorn laptop", 0),
        0u);
    const auto bare = run_vorn({"laptop", "shots"});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(bare.stdout_text, "");
    EXPECT_EQ(bare.stderr_text.rfind("Share files with the agents on the server", 0), 0u);
}

// The About tab sends users to `vorn licenses`: it prints the license texts that the build
// gathered from the packages of what the command and the app include.
TEST(CliEndToEnd, LicensesPrintsTheThirdPartyLicenseTexts) {
    const auto r = run_vorn({"licenses"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stderr_text, "");
    for (const char* expected : {
             "CLI11, from the Debian package libcli11-dev\n",
             "OpenSSL, from the Debian package libssl-dev\n",
             "WebKitGTK, from the Debian package libwebkit2gtk-4.1-dev\n",
             "xterm.js, from the npm package @xterm/xterm ",
             "xterm.js clipboard add-on, from the npm package @xterm/addon-clipboard ",
             "License: BSD-3-clause",
             "Apache License",
             "Boost Software License",
             "GNU Lesser General Public License",
             "Copyright (c) 2017-2019, The xterm.js authors",
         }) {
        EXPECT_NE(r.stdout_text.find(expected), std::string::npos) << expected;
    }
    const auto help = run_vorn({"--help"});
    EXPECT_NE(
        help.stdout_text.find("Print the licenses of the third-party code in vorn and its app"),
        std::string::npos)
        << help.stdout_text;
    expect_run(
        {"licenses", "extra"}, 2, "",
        usage_error("The following argument was not expected: extra", "vorn licenses [OPTIONS]"));
    // A pager that is quit early closes the pipe: no error for the user to read.
    core::SystemHost host;
    const auto piped =
        host.run_output("bash",
                        {"-c", "\"$0\" licenses | head -c 1 >/dev/null; echo \"${PIPESTATUS[0]}\"",
                         (build_dir() / "cli" / "vorn-cli").string()},
                        std::nullopt);
    ASSERT_TRUE(piped.ok());
    EXPECT_EQ(piped->stdout_text, "0\n");
    EXPECT_EQ(piped->stderr_text, "");
}

TEST(CliEndToEnd, LaptopCommandsNeedAHomeFolder) {
    // Run from a folder that looks like a home with vorn's files: an empty HOME must not
    // make it one.
    TempDir cwd;
    write_text(cwd / ".config/vorn/laptop.json", "{}");
    write_text(cwd / ".local/share/vorn/bin/mutagen", "");
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv no_home("HOME", home);
        for (const core::Args& args :
             {core::Args{"laptop", "status"}, core::Args{"laptop", "connect"},
              core::Args{"laptop", "share", "send", "x"}, core::Args{"laptop", "sync"},
              core::Args{"laptop", "disconnect"}, core::Args{"laptop", "uninstall"}}) {
            expect_run(args, 2, "",
                       "vorn: the home directory is not set (HOME, or USERPROFILE on Windows)\n");
        }
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(cwd / ".config/vorn/laptop.json"));
    EXPECT_TRUE(fs::exists(cwd / ".local/share/vorn/bin/mutagen"));
}

TEST(CliEndToEnd, RefusedProjectNamesStartNoSsh) {
    Standins standins({});
    standins.add_script("ssh", "#!/bin/sh\necho ran >> \"$VORN_STANDIN_LOG\"\n");
    for (const char* name : {"a/b", "", ".env", "_x", "a b", "caf\xC3\xA9"}) {
        expect_run({"open", name}, 2, "",
                   std::string("vorn: ") + name + " is not a project name\n");
    }
    EXPECT_FALSE(fs::exists(standins.log()));
}

TEST(CliEndToEnd, OpenWithoutSsh) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().c_str());
    expect_run({"open"}, 1, "",
               "vorn: cannot run ssh: No such file or directory (os error 2); connect this laptop "
               "first with vorn "
               "laptop connect\n");
}

TEST(CliEndToEnd, OpenListsTheProjects) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    let_laptop_in(server);
    server.make_server_dir("Code/web");
    server.make_server_dir("Code/api");

    const auto listed = run_vorn({"open"});
    EXPECT_EQ(listed.exit_code, 0) << listed.stderr_text;
    EXPECT_EQ(listed.stdout_text, "api\nweb\n");

    server.refuse_all();
    const auto refused = run_vorn({"open"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.stdout_text, "");
    EXPECT_NE(refused.stderr_text.find("Permission denied"), std::string::npos)
        << refused.stderr_text;
    EXPECT_EQ(refused.stderr_text.find("vorn: "), std::string::npos);  // ssh's own words only
}

// `vorn open NAME` on a terminal, as a user types it: the project's shell on the server,
// reached through a pseudo-terminal that `script` provides.
TEST(CliEndToEnd, OpenProjectRunsItsShellOnATerminal) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    core::SystemHost host;
    let_laptop_in(server);
    server.make_server_dir("Code/shop");
    // A plain login shell rather than tmux, so the session ends when its shell does.
    server.write_server_file(".config/vorn/no-tmux", "");

    const std::string vorn = (build_dir() / "cli" / "vorn-cli").string();
    auto opened = host.run_output("script", {"-qec", vorn + " open shop", "/dev/null"},
                                  std::string("echo at:$(pwd) tty:$(tty -s && echo y)y; exit 0\n"));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->exit_code, 0) << opened->stdout_text << opened->stderr_text;
    // The echoed input holds neither text: only the remote shell's own output does, and
    // "tty:yy" only when ssh asked the server for a terminal.
    EXPECT_NE(opened->stdout_text.find("at:/home/dev/Code/shop tty:yy"), std::string::npos)
        << opened->stdout_text;

    // A project folder that is not there: the remote command ends with status 1, and so does vorn.
    auto missing = host.run_output("script", {"-qec", vorn + " open nosuch", "/dev/null"},
                                   std::string("exit 0\n"));
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing->exit_code, 1) << missing->stdout_text;
}

}  // namespace
}  // namespace vorn::test
