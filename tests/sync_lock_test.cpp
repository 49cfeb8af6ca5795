// Two applications of the sync rules at once, from two threads or two processes, against the
// Mutagen stand-in: the lock lets only one of them create the code session.

#include "sync_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "share_sessions.h"
#include "standins.h"
#include "sync_rules.h"
#include "system_host.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

int sessions_named(const Standins& s, const std::string& name) {
    const auto path = s.state() / "sessions.json";
    if (!fs::exists(path)) return 0;
    int n = 0;
    for (const auto& session : nlohmann::json::parse(read_text(path))) n += session["name"] == name;
    return n;
}

// Both contenders of a test use one rig, so they meet on the same config folder and the same
// session list. `dir` has to stay the first member, because `config` and `code` are built from it.
struct Rig {
    TempDir dir;
    fs::path config = dir / "config", code = dir / "Code";
    Standins standins{{"mutagen"}};
    Rig() {
        // The server has no rules file: the defaults apply.
        standins.add_script(
            "ssh", "#!/bin/sh\necho 'cat: .config/vorn/sync.json: No such file' >&2\nexit 1\n");
        // Listing is slow enough that both runs would see no session without the lock.
        standins.set("mutagen-delay", "1");
    }
    core::Status apply() {
        core::SystemHost host;
        core::DiscardSink sink;
        return core::apply_sync_rules(host, config, code, sink);
    }
};

TEST(SyncLock, TwoThreadsCreateOneSession) {
    Rig r;
    core::Status first, second;
    std::thread a([&] { first = r.apply(); });
    std::thread b([&] { second = r.apply(); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(sessions_named(r.standins, "vorn-code"), 1);
}

TEST(SyncLock, TwoProcessesCreateOneSession) {
    Rig r;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // `_exit` ends the child without running the destructors of its copy of the rig or going on to
    // the remaining tests.
    if (child == 0) ::_exit(r.apply() ? 0 : 1);
    // The parent applies before it waits; waiting first would run the two one after the other and
    // leave nothing to contend for.
    const auto mine = r.apply();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(mine) << mine.error().text();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sessions_named(r.standins, "vorn-code"), 1);
}

// The share set-up takes the same lock: two at once create each share session once.
core::Status share(const Rig& r) {
    core::SystemHost host;
    core::DiscardSink sink;
    return core::setup_sharing(host, r.dir.path(), sink);
}

// Names are compared whole, so "vorn-share-out" does not add to the count for "vorn-share".
void expect_one_share_session_each(const Rig& r) {
    EXPECT_EQ(sessions_named(r.standins, "vorn-share"), 1);
    EXPECT_EQ(sessions_named(r.standins, "vorn-share-out"), 1);
}

TEST(SyncLock, TwoThreadsShareOnce) {
    Rig r;
    core::Status first, second;
    std::thread a([&] { first = share(r); });
    std::thread b([&] { second = share(r); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(second) << second.error().text();
    expect_one_share_session_each(r);
}

TEST(SyncLock, TwoProcessesShareOnce) {
    Rig r;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(share(r) ? 0 : 1);
    const auto mine = share(r);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(mine) << mine.error().text();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expect_one_share_session_each(r);
}

TEST(SyncLock, HeldLockMakesTheOtherWait) {
    TempDir dir;
    auto held = core::SyncLock::acquire(dir / "config");
    ASSERT_TRUE(held);
    // The test never makes the config folder itself, so acquiring the lock must create it along
    // with the file.
    EXPECT_TRUE(fs::exists(dir / "config" / "sync.lock"));
    // Atomic because this thread reads it while the other may be writing it.
    std::atomic<bool> got{false};
    std::thread other([&] {
        auto second = core::SyncLock::acquire(dir / "config");
        got = second.ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A thread that starts late cannot fail this check: `got` stays false until the second acquire
    // returns.
    EXPECT_FALSE(got);
    { auto release = std::move(*held); }
    // The lock was moved into a local whose block has ended, which releases it; otherwise this
    // join would never return.
    other.join();
    EXPECT_TRUE(got);
}

TEST(SyncLock, FailedTerminateLeavesNoDuplicate) {
    Rig r;
    // Only one run happens at a time here, so the listing needs no delay.
    r.standins.set("mutagen-delay", "0");
    ASSERT_TRUE(r.apply());
    ASSERT_EQ(sessions_named(r.standins, "vorn-code"), 1);
    // The server's rules change while Mutagen refuses to stop the old session.
    r.standins.add_script(
        "ssh", "#!/bin/sh\nprintf '%s' '{\"version\":2,\"enabled\":true,\"ignores\":[\"x\"]}'\n");
    r.standins.set("mutagen-fail", "sync terminate");
    r.standins.set("mutagen-fail-stderr", "daemon busy");
    // Taken after the first apply, so it holds the rules the running session was created with.
    const std::string before = read_text(r.config / "sync.json");
    auto done = r.apply();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "cannot stop the old file sync session vorn-code: Error: daemon busy");
    EXPECT_EQ(sessions_named(r.standins, "vorn-code"), 1);
    // The stored rules must still describe the session that kept running, not the new ones with
    // the ignore "x".
    EXPECT_EQ(read_text(r.config / "sync.json"), before);
}

}  // namespace
}  // namespace vorn::test
