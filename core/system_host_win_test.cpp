// The Windows host layer against real Windows programs under wine: cmd.exe and a child built
// here that reports exactly what it was started with.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "child_env.h"
#include "fs_util.h"
#include "mutagen_install.h"
#include "sha256.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

std::string child() {
    return (build_dir() / "tests" / "windows" / "bin" / "win_child.exe").string();
}

core::CommandOutput run(const std::string& program, const core::Args& args,
                        const std::optional<std::string>& input = std::nullopt) {
    core::SystemHost host;
    auto r = host.run_output(program, args, input);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r ? *r : core::CommandOutput{};
}

TEST(WindowsHost, ArgumentsArriveByteForByte) {
    const core::Args args = {
        "plain",
        "with space",
        "",
        "quote\"inside",
        "\"",
        "back\\slash",
        "trailing backslash\\",
        "two before a quote\\\\\"",
        "C:\\Program Files\\x\\",
        "tab\there",
        "new\nline",
        "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80",
        "%PATH% ^& | < > !x!",
    };
    const auto r = run(child(), [&] {
        core::Args a{"args"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }());
    ASSERT_TRUE(r.success) << r.stderr_text;
    std::string expected;
    for (const auto& a : args) expected += a + '\0';
    EXPECT_EQ(r.stdout_text, expected);
}

TEST(WindowsHost, BothPipesDrainPastTheirBufferWhileInputIsFed) {
    const std::size_t n = 1 << 20;  // far past a pipe's buffer, on each stream
    const std::string input(n + 3, 'i');
    const auto r = run(child(), {"flood", std::to_string(n)}, input);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.stdout_text, std::string(n, 'o') + "in=" + std::to_string(n + 3));
    EXPECT_EQ(r.stderr_text, std::string(n, 'e'));
}

TEST(WindowsHost, ExitStatusesAndCmd) {
    for (int code : {0, 1, 3, 255, 1000}) {
        const auto r = run(child(), {"exit", std::to_string(code)});
        EXPECT_EQ(r.exit_code, code);
        EXPECT_EQ(r.success, code == 0);
    }
    const auto echoed = run("cmd.exe", {"/c", "echo hello"});
    EXPECT_TRUE(echoed.success);
    EXPECT_EQ(echoed.stdout_text, "hello\r\n");
    EXPECT_EQ(run("cmd.exe", {"/c", "exit 5"}).exit_code, 5);
    // Without input the child reads the null device: at once at its end.
    EXPECT_EQ(run(child(), {"flood", "0"}).stdout_text, "in=0");
    EXPECT_EQ(run(child(), {"flood", "0"}, std::string()).stdout_text, "in=0");
}

TEST(WindowsHost, MissingProgramIsAFailedRunNotAnError) {
    for (const std::string program :
         {"vorn-no-such-program", "C:\\vorn\\no\\such\\folder\\x.exe", "Q:\\x.exe"}) {
        const auto r = run(program, {"a"});
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.stdout_text, "");
        EXPECT_EQ(r.stderr_text, program + ": not found");
    }
    core::SystemHost host;
    EXPECT_FALSE(host.run_status("vorn-no-such-program", {}).ok());
}

// A bare name runs only what lies on PATH: a copy in the current folder, where a project's
// or a download's files lie, is not started in its place (CreateProcess would start it).
TEST(WindowsHost, ABareNameIsLookedForOnPathAlone) {
    TempDir t;
    const fs::path here = t / "here", listed = t / "listed";
    fs::create_directories(here);
    fs::create_directories(listed);
    fs::copy_file(child(), here / "vorn_bare_child.exe");
    const fs::path before = fs::current_path();
    fs::current_path(here);
    const auto from_folder = run("vorn_bare_child", {"args", "x"});
    fs::current_path(before);
    EXPECT_FALSE(from_folder.success);
    EXPECT_EQ(from_folder.stderr_text, "vorn_bare_child: not found");

    fs::copy_file(child(), listed / "vorn_bare_child.exe");
    const std::string path = listed.string() + ";" + core::env_value("PATH").value_or("");
    ScopedEnv on_path("PATH", path.c_str());
    const auto found = run("vorn_bare_child", {"args", "x"});
    EXPECT_TRUE(found.success);
    EXPECT_EQ(found.stdout_text, std::string("x\0", 2));
}

TEST(WindowsHost, TheChildGetsTheEnvironmentAsUtf8) {
    const std::string value = "x=y caf\xC3\xA9 \xE2\x9C\x93";
    ScopedEnv set("VORN_WIN_TEST", value.c_str());
    EXPECT_EQ(core::env_value("VORN_WIN_TEST"), value);
    EXPECT_EQ(run(child(), {"env", "VORN_WIN_TEST"}).stdout_text, value);
    bool listed = false;
    for (const auto& [name, v] : core::current_environment())
        listed = listed || (name == "VORN_WIN_TEST" && v == value);
    EXPECT_TRUE(listed);
    ScopedEnv unset("VORN_WIN_TEST", nullptr);
    EXPECT_EQ(core::env_value("VORN_WIN_TEST"), std::nullopt);
    EXPECT_EQ(run(child(), {"env", "VORN_WIN_TEST"}).stdout_text, "<unset>");
}

// A program that may hang runs against a time limit: when it is over, the child and every
// process it started are gone and the run fails with the caller's text; a program that ends
// in time answers as without a limit, and what it left running ends with the call.
TEST(WindowsHost, ARunWithinALimitEndsTheLateChildAndAllItStarted) {
    using namespace std::chrono_literals;
    // Long enough for a start under wine on a busy machine, short enough to keep the test fast.
    const auto limit = 2s;
    TempDir t;
    struct Case {
        const char* name;
        core::Args args;  // the child's; its processes mark themselves in the case's folder
        std::optional<std::string> input;
        std::optional<std::string> out;  // none: late
        int processes;
    } cases[] = {
        {"hangs with a child of its own", {"spawn", "hang"}, std::nullopt, std::nullopt, 2},
        {"closes its outputs, then hangs", {"quiet"}, std::nullopt, std::nullopt, 1},
        {"never reads its input", {"spawn", "hang"}, std::string(1 << 20, 'x'), std::nullopt, 2},
        {"ends, its child holding the outputs", {"leave", "hang"}, std::nullopt, std::nullopt, 1},
        {"answers in time", {"after", "100", "the text"}, std::nullopt, "the text", 0},
        {"reads its input", {"flood", "0"}, std::string("pasted"), "in=6", 0},
        {"answers, leaving a child behind", {"detach", "hang"}, std::nullopt, "left", 1},
    };
    core::SystemHost host;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path marks = t / std::to_string(index++);
        fs::create_directory(marks);
        core::Args args = c.args;
        if (c.processes > 0) args.push_back(marks.string());
        const auto start = std::chrono::steady_clock::now();
        // What answers does so at once: a busy machine's slow starts get room there.
        auto r = host.run_output_within(child(), args, c.input, c.out ? 20s : limit, "too late");
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.out) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(r->stdout_text, *c.out);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), "too late");
            EXPECT_GE(took, limit);
            EXPECT_LT(took, limit + 8s);
        }
        int seen = 0;
        for (const auto& mark : fs::directory_iterator(marks)) {
            ++seen;
            const auto pid = static_cast<DWORD>(std::stoul(mark.path().filename().string()));
            HANDLE p = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
            if (!p) continue;  // gone already
            const DWORD waited = ::WaitForSingleObject(p, 5000);
            EXPECT_EQ(waited, WAIT_OBJECT_0) << pid << " still runs";
            // A stray would hold the test runner's output open.
            if (waited != WAIT_OBJECT_0) ::TerminateProcess(p, 1);
            ::CloseHandle(p);
        }
        // On a busy machine the limit may end a child before its own child has started (and
        // marked itself): what never ran cannot outlive the call, so only more is wrong.
        EXPECT_LE(seen, c.processes);
        if (c.processes > 0) {
            EXPECT_GE(seen, 1);
        }
    }
}

std::vector<std::string> names_in(const fs::path& dir);

// The app captures programs from many threads at once (page commands, the sync keeper,
// downloads): a quick capture never waits for a slow child started beside it, as it would if
// that child had taken the quick one's pipe ends along.
TEST(WindowsHost, AQuickCaptureNeverWaitsForASlowOneStartedBesideIt) {
    using namespace std::chrono_literals;
    constexpr int slow = 6, quick_threads = 4, quick_each = 10;
    // Far more than a quick capture takes on a loaded machine; half what a slow child may live,
    // which the test ends sooner once the quick ones are done.
    const auto quick_limit = 15s, slow_limit = 30s;
    TempDir marks;
    std::mutex mutex;
    std::condition_variable cv;
    int quick_done = 0;
    std::vector<std::string> failures;
    std::vector<std::thread> slow_threads, quick;
    // Each slow child hangs until the test ends it; they start one by one while the quick
    // captures run (or, should those be stuck, a little later each).
    for (int i = 0; i < slow; ++i) {
        slow_threads.emplace_back([&, i] {
            {
                std::unique_lock lock(mutex);
                cv.wait_for(lock, i * 500ms, [&] { return quick_done >= i * 4; });
            }
            core::SystemHost host;
            (void)host.run_output_within(child(), {"hang", marks.path().string()}, std::nullopt,
                                         slow_limit, "slow");
        });
    }
    for (int t = 0; t < quick_threads; ++t) {
        quick.emplace_back([&] {
            core::SystemHost host;
            for (int k = 0; k < quick_each; ++k) {
                const auto start = std::chrono::steady_clock::now();
                auto r = host.run_output_within(child(), {"args", "quick"}, std::nullopt,
                                                quick_limit, "late");
                const auto took = std::chrono::steady_clock::now() - start;
                std::lock_guard lock(mutex);
                if (!r.ok() || r->stdout_text != std::string("quick\0", 6))
                    failures.push_back(
                        (r.ok() ? "answered " + r->stdout_text : r.error().text()) + " after " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                        " ms");
                ++quick_done;
                cv.notify_all();
            }
        });
    }
    for (auto& t : quick) t.join();
    // Every slow child is ended once all have started, and their captures return.
    std::size_t started = 0;
    for (int i = 0; i < 3000 && started < slow; ++i) {
        started = names_in(marks.path()).size();
        if (started < slow) ::Sleep(10);
    }
    for (const auto& name : names_in(marks.path())) {
        if (HANDLE p = ::OpenProcess(PROCESS_TERMINATE, FALSE, std::stoul(name))) {
            ::TerminateProcess(p, 1);
            ::CloseHandle(p);
        }
    }
    for (auto& t : slow_threads) t.join();
    EXPECT_EQ(started, static_cast<std::size_t>(slow));
    EXPECT_EQ(failures, std::vector<std::string>{});
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WindowsHost, AtomicReplaceKeepsTheOldFileWhenTheReplaceFails) {
    TempDir t;
    const fs::path file = t / "laptop.json";
    ASSERT_TRUE(core::atomic_replace(file, "old").ok());
    ASSERT_TRUE(core::atomic_replace(file, "new\n").ok());
    EXPECT_EQ(read_text(file), "new\n");
    // A file held open without leave to delete it cannot be replaced: the move fails after
    // the new bytes were written.
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(core::atomic_replace(file, "lost").ok());
    EXPECT_FALSE(core::write_owner_only(file, "lost").ok());
    ::CloseHandle(held);
    EXPECT_EQ(read_text(file), "new\n");
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"laptop.json"});
    // A folder that is not there fails before anything is written.
    EXPECT_FALSE(core::atomic_replace(t / "missing" / "x", "y").ok());
}

TEST(WindowsHost, NewFilesAndRenamesNeverReplace) {
    TempDir t;
    EXPECT_EQ(core::create_new_file(t / "a").value(), true);
    EXPECT_EQ(core::create_new_file(t / "a").value(), false);
    write_text(t / "b", "bee");
    EXPECT_EQ(core::copy_to_new_file(t / "b", t / "c").value(), true);
    EXPECT_EQ(core::copy_to_new_file(t / "b", t / "a").value(), false);
    EXPECT_EQ(read_text(t / "c"), "bee");
    EXPECT_EQ(core::rename_no_replace(t / "c", t / "a").value(), false);
    EXPECT_EQ(core::rename_no_replace(t / "c", t / "d").value(), true);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(core::read_file_if_exists(t / "nothing")->has_value(), false);
}

TEST(WindowsHost, OwnerOnlyFilesAndFolders) {
    TempDir t;
    ASSERT_TRUE(core::create_owner_only_dir(t / ".ssh").ok());
    ASSERT_TRUE(core::write_owner_only(t / ".ssh" / "app-token", "vorn_app_x").ok());
    EXPECT_EQ(read_text(t / ".ssh" / "app-token"), "vorn_app_x");
    EXPECT_FALSE(core::create_owner_only_dir(t / ".ssh").ok());
    // The access list itself is not read back: wine makes a file's list up from its Unix
    // mode once it is renamed, so only a Windows machine can show it.
}

TEST(WindowsHost, BuildConstantsAndDigests) {
    const auto release = core::pinned_mutagen_release();
    EXPECT_EQ(release.platform, "windows_amd64");
    EXPECT_EQ(release.program, "mutagen.exe");
    EXPECT_EQ(core::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(core::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace vorn::test
