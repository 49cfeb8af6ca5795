// vorn-cli.exe run under wine as a user runs it, with its home folder (USERPROFILE) in a
// temporary folder: exact texts and exit statuses.
#include <gtest/gtest.h>

#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

struct Command {
    TempDir home;
    ScopedEnv profile{"USERPROFILE", home.path().string().c_str()};

    core::CommandOutput vorn(const core::Args& args) {
        core::SystemHost host;
        auto r =
            host.run_output((build_dir() / "cli" / "vorn-cli.exe").string(), args, std::nullopt);
        EXPECT_TRUE(r.ok());
        return r ? *r : core::CommandOutput{};
    }
    void expect(const core::Args& args, int status, const std::string& out,
                const std::string& err) {
        const auto r = vorn(args);
        std::string shown;
        for (const auto& a : args) shown += " " + a;
        EXPECT_EQ(r.exit_code, status) << "vorn" << shown;
        EXPECT_EQ(r.stdout_text, out) << "vorn" << shown;
        EXPECT_EQ(r.stderr_text, err) << "vorn" << shown;
    }
};

std::string usage_error(const std::string& message, const std::string& usage) {
    return "error: " + message + "\n\nUsage: " + usage +
           "\n\nRun with --help for more information.\n";
}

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

}  // namespace
}  // namespace vorn::test
