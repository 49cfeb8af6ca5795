// The one Windows child starter, under wine, with the child built here: how children end, what
// is not found, a job that ends what a child started, and exactly which handles a child gets.
#include "child_spawn_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "path_text.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using core::ChildCommand;
using core::ChildStart;
using core::ChildStream;

std::string child() {
    return (build_dir() / "tests" / "windows" / "bin" / "win_child.exe").string();
}

// Everything until the pipe's end.
std::string read_all(HANDLE h) {
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
}

// The process ids that `hang` children left in `dir`.
std::vector<DWORD> marks_in(const fs::path& dir) {
    std::vector<DWORD> pids;
    for (const auto& e : fs::directory_iterator(dir))
        pids.push_back(static_cast<DWORD>(std::stoul(e.path().filename().string())));
    return pids;
}

// Whether process `pid` has ended within `ms`; one that still runs is ended, so that no test
// leaves it behind.
bool ended_within(DWORD pid, DWORD ms) {
    const HANDLE p = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!p) return true;
    const bool ended = ::WaitForSingleObject(p, ms) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(p, 1);
    ::CloseHandle(p);
    return ended;
}

// The starter's cases as the POSIX table has them: exit codes, a program that is not there, a
// child in a job, and a child whose grandchild outlives it.
TEST(ChildSpawnWin, HowChildrenEndAndWhatIsNotFound) {
    const struct {
        const char* name;
        std::string program;
        core::Args args;
        std::optional<DWORD> code;  // none: not found
    } cases[] = {
        {"exits 0", child(), {"exit", "0"}, 0},
        {"exits 3", child(), {"exit", "3"}, 3},
        {"exits 1000", child(), {"exit", "1000"}, 1000},
        {"exits with the highest code", child(), {"exit", "-1"}, 4294967295u},
        {"a bare name nowhere on PATH", "vorn-no-such-program", {}, std::nullopt},
        {"a folder that is not there", "C:\\vorn\\no\\such\\folder\\x.exe", {}, std::nullopt},
        {"a drive that is not there", "Q:\\x.exe", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::Child started = ChildCommand(c.program, c.args).start();
        if (!c.code) {
            EXPECT_NE(started.error, 0u);
            EXPECT_TRUE(started.not_found()) << started.error;
            EXPECT_FALSE(started.process);
            continue;
        }
        ASSERT_EQ(started.error, 0u);
        EXPECT_FALSE(started.not_found());
        EXPECT_NE(started.pid, 0u);
        EXPECT_EQ(core::wait_child(started.process.get(), 20000), c.code);
    }
}

TEST(ChildSpawnWin, AJobEndsTheChildAndAllItStarted) {
    const struct {
        const char* name;
        core::Args args;
        bool child_runs;  // when the job is ended
    } cases[] = {
        {"a child hanging with a child of its own", {"spawn", "hang"}, true},
        {"a grandchild on the child's own streams", {"leave", "hang"}, false},
        {"a grandchild holding none of its handles", {"detach", "hang"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir marks;
        core::Args args = c.args;
        args.push_back(marks.path().string());
        ChildStart how;
        how.out = ChildStream::Pipe;
        how.job = true;
        core::Child started = ChildCommand(child(), args).start(how);
        ASSERT_EQ(started.error, 0u);
        ASSERT_TRUE(started.job);
        if (c.child_runs) {
            // The child marks itself after its grandchild: both are running then.
            for (int i = 0; i < 2000 && marks_in(marks.path()).size() < 2; ++i) ::Sleep(10);
            EXPECT_FALSE(core::wait_child(started.process.get(), 0));
        } else {
            // It waits for its grandchild's mark before it says "left" and ends.
            EXPECT_EQ(core::wait_child(started.process.get(), 20000), 0u);
        }
        ASSERT_EQ(marks_in(marks.path()).size(), c.child_runs ? 2u : 1u);
        started.job.reset();
        for (const DWORD pid : marks_in(marks.path())) EXPECT_TRUE(ended_within(pid, 10000)) << pid;
        // With the grandchild gone, the output's other end is gone with it.
        EXPECT_EQ(read_all(started.out.get()), c.child_runs ? "" : "left");
    }
}

// A child gets the handles meant for it and nothing else of ours: not an inheritable handle
// made for someone else (another thread's child), but its three streams as asked, and what it
// is to hold for its life.
TEST(ChildSpawnWin, AChildGetsExactlyItsOwnHandles) {
    // Made inheritable, as another thread's pipe for its own child would be.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const core::WinHandle other(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(other);
    ChildStart quiet;
    quiet.out = quiet.err = ChildStream::Null;
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(other.get()));
    core::Child signaller = ChildCommand(child(), {"signal", value}).start(quiet);
    ASSERT_EQ(signaller.error, 0u);
    EXPECT_TRUE(core::wait_child(signaller.process.get(), 20000));
    EXPECT_EQ(::WaitForSingleObject(other.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the child held an inheritable handle that was not its own";

    // Its streams: a pipe, the null device, and ours (here a pipe of the test's).
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
    const core::WinHandle our_read(r);
    core::WinHandle our_write(w);
    const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_TRUE(::SetStdHandle(STD_ERROR_HANDLE, our_write.get()));
    ChildStart streams;
    streams.in = ChildStream::Null;
    streams.out = ChildStream::Pipe;
    streams.err = ChildStream::Ours;
    core::Child flood = ChildCommand(child(), {"flood", "5"}).start(streams);
    ::SetStdHandle(STD_ERROR_HANDLE, saved);
    ASSERT_EQ(flood.error, 0u);
    our_write.reset();
    EXPECT_EQ(read_all(flood.out.get()),
              "ooooo"
              "in=0");
    EXPECT_EQ(read_all(our_read.get()), "eeeee");
    EXPECT_EQ(core::wait_child(flood.process.get(), 20000), 7u);

    // A handle to hold: the file stays held while the child runs, after ours has closed.
    TempDir t;
    const fs::path file = t / "held";
    write_text(file, "x");
    core::WinHandle hold(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(hold);
    ChildStart holding;
    holding.held = {hold.get()};
    TempDir marks;
    core::Child holder = ChildCommand(child(), {"hang", marks.path().string()}).start(holding);
    ASSERT_EQ(holder.error, 0u);
    hold.reset();
    EXPECT_FALSE(::DeleteFileW(file.c_str()));
    ::TerminateProcess(holder.process.get(), 1);
    EXPECT_TRUE(core::wait_child(holder.process.get(), 20000));
    EXPECT_TRUE(::DeleteFileW(file.c_str()));
}

TEST(ChildSpawnWin, TheChildStartsInItsFolderWithItsVariables) {
    TempDir t;
    const fs::path folder =
        t.path() / core::path_from_utf8("Zo\xC3\xAB D\xC3\xB6\xC3\xA9 \xE2\x9C\x93");
    fs::create_directory(folder);
    ChildStart how;
    how.out = ChildStream::Pipe;
    how.cwd = core::utf8_from_path(folder);
    core::Child in_folder = ChildCommand(child(), {"cwd"}).start(how);
    ASSERT_EQ(in_folder.error, 0u);
    EXPECT_EQ(read_all(in_folder.out.get()), core::utf8_from_path(folder));

    ScopedEnv ours("VORN_SPAWN_TEST", "ours");
    how.cwd.clear();
    core::Child told =
        ChildCommand(child(), {"env", "VORN_SPAWN_TEST"}, {{"VORN_SPAWN_TEST", "caf\xC3\xA9"}})
            .start(how);
    ASSERT_EQ(told.error, 0u);
    EXPECT_EQ(read_all(told.out.get()), "caf\xC3\xA9");
}

}  // namespace
}  // namespace vorn::test
