// SystemHost against real programs.
#include "system_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "temp_dir.h"

namespace vorn::core {
namespace {

// Sixteen rounds of 65536 bytes make 1 << 20 on each stream. tr turns the zero bytes into a
// different letter for each one, so a byte that lands in the wrong sink shows up.
TEST(SystemHost, DrainsBothPipesPastThePipeBuffer) {
    SystemHost host;
    // 1 MiB on each stream, interleaved: a reader that drains one stream at a time stalls here.
    auto r = host.run_output("sh",
                             {"-c",
                              "i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero | tr '\\0' o; "
                              "head -c 65536 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done"},
                             std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->stdout_text, std::string(1 << 20, 'o'));
    EXPECT_EQ(r->stderr_text, std::string(1 << 20, 'e'));
    EXPECT_TRUE(r->success);
}

// cat writes back what it reads, and 3 MiB is more than the pipes hold. If the host wrote all the
// input before reading, cat would block on its full output, stop reading, and both sides would
// wait for each other.
TEST(SystemHost, FeedsLargeInputWhileTheChildWritesLargeOutput) {
    SystemHost host;
    const std::string input(3 << 20, 'x');
    auto r = host.run_output("cat", {}, input);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->stdout_text.size(), input.size());
}

// Without a value in input the child reads the null device; an empty string still gives it a pipe,
// which is closed at once.
struct StdinCase {
    const char* name;
    std::optional<std::string> input;
    const char* expected;
};

TEST(SystemHost, StandardInputIsAPipeOnlyWhenInputIsGiven) {
    SystemHost host;
    // The length 3 keeps the zero byte inside the string, where a plain literal would end at "a".
    // od prints that byte as \0 and tr removes the padding, so a, 0, b arrives as a\0b. For the
    // empty input od has nothing to print and only the prefix is left.
    const StdinCase cases[] = {
        {"none", std::nullopt, "null\n"},
        {"empty", std::string(), "pipe:\n"},
        {"bytes", std::string("a\0b", 3), "pipe:a\\0b\n"},
    };
    for (const auto& c : cases) {
        auto r = host.run_output("sh",
                                 {"-c",
                                  "if [ -p /dev/stdin ]; then printf 'pipe:'; od -An -c | tr -d ' "
                                  "\\n'; echo; else echo null; fi"},
                                 c.input);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r->stdout_text, c.expected) << c.name;
    }
}

// run_output can carry the reason in stderr_text, so a missing program comes back as a run with
// success false. run_status has only a bool to give, so there the same lookup failure is an error.
TEST(SystemHost, MissingProgramIsAFailedRunNotAnError) {
    SystemHost host;
    auto r = host.run_output("no-such-tool", {}, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text, "");
    EXPECT_EQ(r->stderr_text, "no-such-tool: not found");
    EXPECT_FALSE(r->success);

    auto s = host.run_status("no-such-tool", {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "No such file or directory (os error 2)");
}

// An exit code other than 0 is still an answer: the Result is ok and the code is inside it. An
// error is left for runs that could not be started, fed, read or waited for.
TEST(SystemHost, ExitStatusAndOutputSurviveFailure) {
    SystemHost host;
    auto r = host.run_output("sh", {"-c", "echo out; echo err >&2; exit 3"}, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_text, "out\n");
    EXPECT_EQ(r->stderr_text, "err\n");
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->exit_code, 3);
    auto ok = host.run_status("true", {});
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(*ok);
    auto bad = host.run_status("false", {});
    ASSERT_TRUE(bad.ok());
    EXPECT_FALSE(*bad);
}

// This runs the printf program itself, not a shell's builtin; it turns the octal escapes into raw
// bytes.
TEST(SystemHost, InvalidUtf8IsDecodedLeniently) {
    SystemHost host;
    auto r = host.run_output("printf", {"a\\377b\\303(c\\342\\202"}, std::nullopt);
    ASSERT_TRUE(r.ok());
    // 0xFF becomes one U+FFFD. 0xC3 lacks its second byte, so it is replaced alone and the "("
    // after it is kept. 0xE2 0x82 is a three-byte sequence cut short and gives one replacement for
    // both bytes. The literal is split before "b" because a hex escape would take that letter as
    // another digit.
    EXPECT_EQ(r->stdout_text,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD(c\xEF\xBF\xBD");
}

TEST(SystemHost, ChildrenGetDefaultSigpipeAndEmptyMask) {
    SystemHost host;  // ignores SIGPIPE in this process
    // grep reads its own /proc entry. Ignored signals and the blocked mask pass through exec, so
    // it shows what sh was started with.
    auto r =
        host.run_output("sh", {"-c", "grep -E '^(SigIgn|SigBlk)' /proc/self/status"}, std::nullopt);
    ASSERT_TRUE(r.ok());
    // Bit 13 (SIGPIPE) must not be ignored, and nothing blocked.
    EXPECT_NE(r->stdout_text.find("SigBlk:\t0000000000000000"), std::string::npos)
        << r->stdout_text;
    const auto pos = r->stdout_text.find("SigIgn:\t");
    ASSERT_NE(pos, std::string::npos);
    // The label with its tab is 8 characters long, and 16 hex digits follow. Signal N sits at bit
    // N - 1, so SIGPIPE, 13, is 1 << 12.
    const unsigned long long ign = std::stoull(r->stdout_text.substr(pos + 8, 16), nullptr, 16);
    EXPECT_EQ(ign & (1ull << 12), 0u);
}

// 1 MiB does not fit in the pipe, so part of the input is still unwritten when the child closes
// its end. With SIGPIPE ignored the write fails with EPIPE, which is error 32, instead of ending
// the test process.
TEST(SystemHost, FailedInputWriteKillsAndReapsTheChild) {
    SystemHost host;
    // The child closes its input and then waits: our write hits a closed pipe.
    auto r = host.run_output("sh", {"-c", "exec 0<&-; sleep 30"}, std::string(1 << 20, 'x'));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Broken pipe (os error 32)");
    // No zombie left behind.
    auto ps = host.run_output(
        "sh", {"-c", "ps -o stat= --ppid " + std::to_string(getpid()) + " | grep -c Z || true"},
        std::nullopt);
    ASSERT_TRUE(ps.ok());
    // grep -c prints 0 when no line matches but then exits with 1, hence the "|| true" in the
    // script.
    EXPECT_EQ(ps->stdout_text, "0\n");
}

// A program that may hang runs against a time limit: when it is over, the child and what it
// started in its process group are gone and the run fails with the caller's text; a program
// that ends in time answers as without a limit.
TEST(SystemHost, ARunWithinALimitEndsTheLateChildAndItsGroup) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    const std::string pids = (dir / "pids").string();
    // The late cases run out of time in different places. The first holds its pipes open, so the
    // poll loop expires. The second closes both outputs, so the loop ends and the wait for the
    // exit code expires. The third leaves the input pipe full with bytes still to write.
    struct Case {
        const char* name;
        std::string script;
        std::optional<std::string> input;
        std::optional<std::string> out;  // none: late
    } cases[] = {
        {"hangs with a child of its own", "sleep 60 & echo $! >> " + pids + "; sleep 60",
         std::nullopt, std::nullopt},
        {"closes its outputs, then hangs",
         "echo $$ >> " + pids + "; exec >/dev/null 2>&1; sleep 60", std::nullopt, std::nullopt},
        {"never reads its input", "sleep 60 & echo $! >> " + pids + "; sleep 60",
         std::string(1 << 20, 'x'), std::nullopt},
        {"answers in time", "sleep 0.1; printf 'the text'", std::nullopt, "the text"},
        {"reads its input", "cat", std::string("pasted"), "pasted"},
    };
    SystemHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        auto r = host.run_output_within("sh", {"-c", c.script}, c.input, 400ms, "too late");
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.out) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(r->stdout_text, *c.out);
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "too late");
        // The clock is read before the deadline is set, so a run that is cut off cannot measure
        // under 400 ms. Ten seconds leave room for a slow machine but stay far below the 60 second
        // sleeps.
        EXPECT_GE(took, 400ms);
        EXPECT_LT(took, 10s);
    }
    // Every process the late ones started is gone (or a zombie waiting for its new parent).
    std::istringstream listed(test::read_text(dir / "pids"));
    int pid = 0, seen = 0;
    while (listed >> pid) {
        ++seen;
        std::string state;
        // A killed grandchild is not ours to wait for and may take a moment to vanish, so each pid
        // gets up to 500 looks 10 ms apart, about five seconds.
        for (int i = 0; i < 500; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) {
                state = "gone";
                break;
            }
            // The state follows the program name in parentheses, and that name may itself hold
            // spaces or parentheses, so the last ")" counts. In "123 (sleep) S 1" it is at 10, and
            // the state S at 12.
            state = line.substr(line.rfind(')') + 2, 1);
            if (state == "Z") break;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(state == "gone" || state == "Z") << pid << " is " << state;
    }
    // Each late case records one pid. Without this count an empty file would pass the loop
    // unchecked.
    EXPECT_EQ(seen, 3);
}

// Every run reads its child's end the same way: the exit code itself, 128+N for death by
// signal N, a failed run for a program that is not there, and the caller's text for one
// that outlives its limit.
TEST(SystemHost, ExitStatusesOfARunWithinALimit) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        std::string program;
        Args args;
        // Compared only in rows without an error text. 137 is 128 + 9, and -1 marks a program that
        // never started.
        int exit_code;
        const char* error;  // none: the run answers
    } cases[] = {
        {"exits 0", "sh", {"-c", "exit 0"}, 0, nullptr},
        {"exits 3", "sh", {"-c", "exit 3"}, 3, nullptr},
        {"killed by signal 9", "sh", {"-c", "kill -9 $$"}, 137, nullptr},
        {"not found", "no-such-tool", {}, -1, nullptr},
        {"over the time limit", "sleep", {"30"}, -1, "did not answer"},
    };
    SystemHost host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = host.run_output_within(c.program, c.args, std::nullopt, 300ms, "did not answer");
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->exit_code, c.exit_code);
        EXPECT_EQ(r->success, c.exit_code == 0);
    }
}

TEST(SystemHost, ResolveHostAndSystemPath) {
    SystemHost host;
    EXPECT_EQ(host.resolve_host("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(host.resolve_host("::1"), std::vector<std::string>{"::1"});
    // The .invalid domain is reserved and has no hosts; a failed lookup gives an empty list, not
    // an error.
    EXPECT_TRUE(host.resolve_host("no-such-host.invalid").empty());
    EXPECT_EQ(host.system_path("/etc/nsswitch.conf"), "/etc/nsswitch.conf");
    // A path is taken from the root whether it has no leading slash, one or two.
    EXPECT_EQ(host.system_path("etc/nsswitch.conf"), "/etc/nsswitch.conf");
    EXPECT_EQ(host.system_path("//etc/hosts"), "/etc/hosts");
    EXPECT_EQ(host.system_path("/"), "/");
    EXPECT_EQ(host.root(), "/");
}

// PATH loses the entry under APPDIR and also the empty one between the two colons. VORN_OTHER does
// not point into the mount, so its "a::b" keeps the empty part.
TEST(SystemHost, AppImageVariablesAreCleanedFromChildren) {
    test::ScopedEnv appdir("APPDIR", "/tmp/.mount_x/");
    test::ScopedEnv path("PATH", "/tmp/.mount_x/usr/bin::/usr/bin:/bin");
    test::ScopedEnv lib("LD_LIBRARY_PATH", "/tmp/.mount_x/usr/lib");
    test::ScopedEnv theme("GTK_THEME", "Adwaita:dark");
    test::ScopedEnv other("VORN_OTHER", "a::b");
    SystemHost host;
    auto r = host.run_output("/usr/bin/env", {}, std::nullopt);
    ASSERT_TRUE(r.ok());
    // The newline in front keeps a longer name that ends in PATH from matching.
    EXPECT_NE(r->stdout_text.find("\nPATH=/usr/bin:/bin\n"), std::string::npos) << r->stdout_text;
    EXPECT_EQ(r->stdout_text.find("LD_LIBRARY_PATH="), std::string::npos);
    EXPECT_EQ(r->stdout_text.find("GTK_THEME="), std::string::npos);
    EXPECT_EQ(r->stdout_text.find("APPDIR="), std::string::npos);
    EXPECT_NE(r->stdout_text.find("VORN_OTHER=a::b\n"), std::string::npos);
}

TEST(SystemHost, ProgramsAreLookedUpOnTheChildsPath) {
    // A tool inside the AppImage is on our PATH but not on the child's: starting it there
    // would run it without the library paths it needs.
    test::TempDir mount;
    test::write_text(mount / "usr/bin/vorn-bundled", "#!/bin/sh\necho bundled\n");
    // The script is runnable, so "not found" below can only come from the path that was searched.
    std::filesystem::permissions(mount / "usr/bin/vorn-bundled", std::filesystem::perms(0755));
    test::ScopedEnv appdir("APPDIR", mount.path().c_str());
    test::ScopedEnv path("PATH", ((mount / "usr/bin").string() + ":/usr/bin:/bin").c_str());
    SystemHost host;
    auto r = host.run_output("vorn-bundled", {}, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stderr_text, "vorn-bundled: not found");
    EXPECT_EQ(r->stdout_text, "");
    auto s = host.run_status("vorn-bundled", {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code(), ENOENT);
    // Detached children (the external terminals) are found the same way.
    auto detached = host.start_detached("vorn-bundled", {});
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error().code(), ENOENT);
    // Only the mount's entry is left out; the rest of the same PATH still works.
    auto sh = host.run_output("sh", {"-c", "echo found"}, std::nullopt);
    ASSERT_TRUE(sh.ok());
    EXPECT_EQ(sh->stdout_text, "found\n");
}

TEST(SystemHost, UnsearchablePathEntriesAreSkipped) {
    // Root searches any folder, so the lookups run in a child that gave up root.
    test::TempDir t;
    // The child may run as another user, who must be able to pass through this folder to reach
    // "plain".
    std::filesystem::permissions(t.path(), std::filesystem::perms(0755));
    std::filesystem::create_directory(t / "locked");
    test::write_text(t / "plain/vorn-not-runnable", "echo no\n");
    std::filesystem::permissions(t / "locked", std::filesystem::perms::none);
    std::filesystem::permissions(t / "plain", std::filesystem::perms(0755));
    const std::string path =
        (t / "locked").string() + ":" + (t / "plain").string() + ":/usr/bin:/bin";
    test::ScopedEnv env_path("PATH", path.c_str());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports by exit code: 90 if it could not give up root, 1 to 3 for the lookup that
    // went wrong. It leaves with _exit so that it runs none of the parent's cleanup or remaining
    // tests.
    if (pid == 0) {
        // The group goes first, since after setuid the process no longer has the right to change
        // it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        SystemHost host;
        auto missing = host.run_output("no-such-tool", {}, std::nullopt);
        if (!missing.ok() || missing->stderr_text != "no-such-tool: not found") ::_exit(1);
        auto found = host.run_output("sh", {"-c", "echo ok"}, std::nullopt);
        if (!found.ok() || found->stdout_text != "ok\n") ::_exit(2);
        // There but not runnable: that, and only that, is "permission denied".
        auto denied = host.run_output("vorn-not-runnable", {}, std::nullopt);
        if (denied.ok() || denied.error().code() != EACCES) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Opened again before the checks that may return early, so the tree can be removed without
    // root.
    std::filesystem::permissions(t / "locked", std::filesystem::perms(0700));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vorn::core
