// Launch plans of every platform's applications, started through FakeHost; the macOS shell
// texts run for real with /bin/sh against stand-ins; one real xterm under the test's X server.
#include "launch_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "fake_host.h"
#include "remote_shell.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"
#include "text.h"

namespace vorn::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Os;
using pty::InstalledTerminal;

// The command is a hard case for quoting: it holds spaces, `||`, `;` and `$SHELL`. The
// windows-terminal project row below spells it out, with each ';' escaped.
const std::string remote = *core::remote_project_shell("my.app");
// The form expected wherever the command stands in a shell line. Plain single quotes are enough
// because the text holds none itself.
const std::string quoted = "'" + remote + "'";

// One row: the application, whether a project's remote command is passed, and the start that is
// expected.
struct PlanCase {
    Os os;
    const char* id;
    bool project;
    std::string program;
    std::vector<std::string> args;
};

TEST(LaunchPlans, EveryApplicationOfEveryPlatform) {
    const std::string bundle = "/Applications/X.app";
    const std::string exe = "/usr/bin/x";
    const std::string script = "/cfg/ssh-vorn.command";
    // Rows with `false` expect the bare `ssh vorn`, those with `true` the `-t` form. Ids such as
    // kitty and wezterm stand under two platforms because their arguments differ: on macOS they
    // pass through `open`, elsewhere they go straight to the program.
    const std::vector<PlanCase> cases = {
        // macOS: bundles through open, or the launcher script
        {Os::MacOs, "kitty", false, "open", {"-na", bundle, "--args", "ssh", "vorn"}},
        {Os::MacOs, "kitty", true, "open", {"-na", bundle, "--args", "ssh", "-t", "vorn", remote}},
        {Os::MacOs, "ghostty", false, "open", {"-na", bundle, "--args", "-e", "ssh", "vorn"}},
        {Os::MacOs,
         "alacritty",
         true,
         "open",
         {"-na", bundle, "--args", "-e", "ssh", "-t", "vorn", remote}},
        {Os::MacOs,
         "wezterm",
         false,
         "open",
         {"-na", bundle, "--args", "start", "--", "ssh", "vorn"}},
        {Os::MacOs, "terminal", false, "open", {"-a", bundle, script}},
        {Os::MacOs, "iterm2", true, "open", {"-a", bundle, script}},
        {Os::MacOs, "warp", false, "open", {"-a", bundle, script}},
        {Os::MacOs, "tabby", false, "open", {"-a", bundle, script}},
        {Os::MacOs, "hyper", false, "open", {"-a", bundle, script}},
        {Os::MacOs, "xterm", false, "open", {"-a", bundle, script}},  // not a macOS id: last row
        // Windows
        {Os::Windows, "cmd", false, exe, {"/k", "ssh", "vorn"}},
        {Os::Windows, "cmd", true, exe, {"/k", "ssh", "-t", "vorn", remote}},
        {Os::Windows, "powershell", false, exe, {"-NoExit", "-Command", "ssh vorn"}},
        {Os::Windows, "powershell", true, exe, {"-NoExit", "-Command", "ssh -t vorn " + quoted}},
        {Os::Windows, "windows-terminal", false, exe, {"ssh", "vorn"}},
        {Os::Windows,
         "windows-terminal",
         true,
         exe,
         {"ssh", "-t", "vorn",
          "cd ~/Code/my.app || exit 1\\; if test -e ~/.config/vorn/no-persistent-session -o -e "
          "~/.config/vorn/no-tmux\\; then exec $SHELL -l\\; fi\\; exec tmux new-session -A -s "
          "my_app -c ~/Code/my.app"}},
        // Linux
        {Os::Linux, "tilix", false, exe, {"-e", "ssh vorn"}},
        {Os::Linux, "tilix", true, exe, {"-e", "ssh -t vorn " + quoted}},
        {Os::Linux, "kitty", false, exe, {"ssh", "vorn"}},
        {Os::Linux, "foot", true, exe, {"ssh", "-t", "vorn", remote}},
        {Os::Linux, "wezterm", false, exe, {"start", "--", "ssh", "vorn"}},
        {Os::Linux, "gnome-terminal", true, exe, {"--", "ssh", "-t", "vorn", remote}},
        {Os::Linux, "xfce4-terminal", false, exe, {"-x", "ssh", "vorn"}},
        {Os::Linux, "terminator", false, exe, {"-x", "ssh", "vorn"}},
        {Os::Linux, "x-terminal-emulator", false, exe, {"-e", "ssh", "vorn"}},
        {Os::Linux, "konsole", true, exe, {"-e", "ssh", "-t", "vorn", remote}},
        {Os::Linux, "ghostty", false, exe, {"-e", "ssh", "vorn"}},
        {Os::Linux, "alacritty", false, exe, {"-e", "ssh", "vorn"}},
        {Os::Linux, "xterm", false, exe, {"-e", "ssh", "vorn"}},
    };
    for (const PlanCase& c : cases) {
        const InstalledTerminal app{c.id, c.id, c.os == Os::MacOs ? bundle : exe, c.os};
        const auto plan = pty::plan_terminal_launch(
            app, "/cfg", c.project ? std::optional<std::string>(remote) : std::nullopt);
        // A new host for each row, so that exactly one recorded call can be expected.
        FakeHost host;
        // The plan's files would be written under /cfg; only its start is looked at here.
        pty::LaunchPlan start_only = plan;
        start_only.files.clear();
        ASSERT_TRUE(pty::run_launch_plan(host, start_only).ok());
        ASSERT_EQ(host.calls().size(), 1u) << c.id;
        EXPECT_TRUE(host.calls()[0].detached) << c.id;
        EXPECT_EQ(host.calls()[0].program, c.program) << c.id;
        EXPECT_EQ(host.calls()[0].args, c.args) << c.id << " project " << c.project;
        // `-a` as the first argument marks the plans that open the launcher script, against `-na`
        // for those that pass the command as arguments. Only the script plans carry a file, and
        // exactly one.
        const bool script_row = c.os == Os::MacOs && c.program == "open" && c.args[0] == "-a";
        EXPECT_EQ(plan.files.size(), script_row ? 1u : 0u) << c.id;
    }
}

TEST(LaunchPlans, TheLauncherScriptIsWrittenEachTimeAndRuns) {
    TempDir dir;
    Standins standins({});
    // Each argument is printed in its own brackets, so a command split at a space would show as
    // several pairs instead of one.
    standins.add_script("ssh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    const InstalledTerminal terminal{"terminal", "Terminal", "/Applications/Utilities/Terminal.app",
                                     Os::MacOs};
    // The `cfg` folder does not exist yet; run_launch_plan has to create it.
    const fs::path script = dir / "cfg/ssh-vorn.command";
    FakeHost host;
    ASSERT_TRUE(
        pty::run_launch_plan(host, pty::plan_terminal_launch(terminal, dir / "cfg", std::nullopt))
            .ok());
    EXPECT_EQ(read_text(script), "#!/bin/sh\nexec ssh vorn\n");
    // The script must be executable by its owner, as it is run directly further down.
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // A second launch with a project must replace the text of the first, not append to it or keep
    // it.
    ASSERT_TRUE(
        pty::run_launch_plan(host, pty::plan_terminal_launch(terminal, dir / "cfg", remote)).ok());
    EXPECT_EQ(read_text(script), "#!/bin/sh\nexec ssh -t vorn " + quoted + "\n");
    EXPECT_EQ(
        host.calls().back().args,
        (std::vector<std::string>{"-a", "/Applications/Utilities/Terminal.app", script.string()}));

    // FakeHost only recorded the calls to `open`. Here the written script really runs, and its
    // shell has to undo the quoting: the remote command must reach ssh as one argument, with
    // `$SHELL` unexpanded and `||` not acted on.
    core::SystemHost real;
    auto ran = real.run_output(script.string(), {}, std::nullopt);
    ASSERT_TRUE(ran.ok());
    EXPECT_EQ(ran->stdout_text, "[-t][vorn][" + remote + "]");
}

TEST(LaunchPlans, TheMuxyScriptMakesItsThreeCallsWithTheProjectWhole) {
    TempDir dir;
    // A bundle path with a quote in it must not break the script.
    const fs::path bundle = dir / "it's/Muxy.app";
    const fs::path log = dir / "muxy.log";
    write_text(bundle / "Contents/MacOS/muxy",
               "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '" + log.string() +
                   "'; done\necho >> '" + log.string() +
                   "'\ncase \"$1\" in project) printf 'P7\\tname\\n';; session) "
                   "[ \"$2\" = create ] && { shift 4; \"$@\"; echo S9; };; esac\nexit 0\n");
    fs::permissions(bundle / "Contents/MacOS/muxy", fs::perms(0755));
    Standins standins({});
    // ssh appends to the same log as muxy, so the order of all the calls can be checked. It prints
    // nothing itself, since its output would be captured as part of the session id.
    standins.add_script("ssh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '" +
                                   log.string() + "'; done; echo >> '" + log.string() + "'\n");
    const auto plan =
        pty::plan_terminal_launch({"muxy", "Muxy", bundle, Os::MacOs}, dir / "cfg", remote);
    ASSERT_EQ(plan.program, "sh");
    // The arguments are `-c` and the script text, which is why a failure below prints args[1].
    ASSERT_EQ(plan.args.size(), 2u);
    core::SystemHost real;
    // The script leaves `$HOME` for the shell to expand, so the folder logged for `project add` is
    // the one set here.
    ScopedEnv home("HOME", "/home/ana");
    auto ran = real.run_output("/bin/sh", plan.args, std::nullopt);
    ASSERT_TRUE(ran.ok());
    EXPECT_TRUE(ran->success) << ran->stderr_text << plan.args[1];
    EXPECT_EQ(read_text(log),
              "[project][add][/home/ana][--reuse]\n"
              "[session][create][P7][--][ssh][-t][vorn][" +
                  remote +
                  "]\n"
                  "[-t][vorn][" +
                  remote +
                  "]\n"
                  "[session][show][S9]\n");
}

TEST(LaunchPlans, FailuresOfTheFilesAndTheStart) {
    TempDir dir;
    // A plain file where a folder is needed makes creating `file/cfg` fail.
    write_text(dir / "file", "");
    const InstalledTerminal terminal{"terminal", "Terminal", "/A/Terminal.app", Os::MacOs};
    FakeHost host;
    // The configuration folder lies under a file.
    auto folder = pty::run_launch_plan(
        host, pty::plan_terminal_launch(terminal, dir / "file/cfg", std::nullopt));
    ASSERT_FALSE(folder.ok());
    // The error of creating the folder is passed on as it is; the `cannot write` prefix belongs to
    // the step after it.
    EXPECT_EQ(folder.error().text().find("cannot write"), std::string::npos);
    // This time the parent folder is fine and replacing the file is what fails, so the other error
    // path is taken.
    fs::create_directories(dir / "cfg/ssh-vorn.command");  // a folder where the script goes
    auto write =
        pty::run_launch_plan(host, pty::plan_terminal_launch(terminal, dir / "cfg", std::nullopt));
    ASSERT_FALSE(write.ok());
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix and leaves the system's own wording open.
    EXPECT_EQ(write.error().text().rfind(
                  "cannot write " + (dir / "cfg/ssh-vorn.command").string() + ": ", 0),
              0u)
        << write.error().text();
    // Both failures return before the start, so no terminal was opened for a script that could not
    // be written.
    EXPECT_TRUE(host.calls().empty());

    core::SystemHost real;
    // The plan has no files, so it goes straight to the start. A missing program must be reported
    // even though the start is detached and nobody waits for the child.
    auto missing = pty::run_launch_plan(real, {{}, (dir / "no-such-terminal").string(), {}});
    EXPECT_EQ(missing.error().text(),
              "cannot open the terminal: No such file or directory (os error 2)");
}

// Debian's xterm on the test's own X server, running a stand-in ssh that records what it got.
TEST(LaunchPlans, ARealXtermRunsSsh) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test runs under xvfb-run";
    ASSERT_TRUE(fs::exists("/usr/bin/xterm")) << "xterm is installed by scripts/install-deps";
    TempDir dir;
    Standins standins({});
    const fs::path record = dir / "ssh-args";
    // The arguments go to a `.tmp` file that is then renamed in the same folder. The record
    // therefore appears only when it is complete, and the loop below can take its existence as the
    // sign to read it.
    standins.add_script("ssh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                                   record.string() + ".tmp'; mv '" + record.string() + ".tmp' '" +
                                   record.string() + "'\n");
    // The application comes from real detection rather than being made by hand, so detection and
    // launch are tested together. Other terminals in the folder may be listed too, hence the
    // search by id.
    const auto installed = pty::installed_terminals_in({"/usr/bin"}, Os::Linux);
    const auto xterm = std::find_if(installed.begin(), installed.end(),
                                    [](const InstalledTerminal& t) { return t.id == "xterm"; });
    ASSERT_NE(xterm, installed.end());
    core::SystemHost host;
    ASSERT_TRUE(
        pty::run_launch_plan(host, pty::plan_terminal_launch(*xterm, dir / "cfg", remote)).ok());
    // run_launch_plan returns once xterm has started, before ssh has run, so the record is polled
    // for up to 20 seconds. The steady clock keeps that limit independent of changes to the system
    // time.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(record));
    // The remote command is still one argument after passing through xterm's `-e`.
    EXPECT_EQ(read_text(record), "[-t][vorn][" + remote + "]");
}

}  // namespace

}  // namespace vorn::test
