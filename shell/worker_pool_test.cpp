#include "worker_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "keyed_lane.h"
#include "real_parts.h"
#include "task_limit.h"

namespace vorn::shell {
namespace {

using namespace std::chrono_literals;

// Tasks that hold their worker until the test lets them go.
class Gate {
  public:
    std::function<void()> task() {
        return [this] {
            std::unique_lock lock(m_);
            ++started_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return open_; });
            ++finished_;
            cv_.notify_all();
        };
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait_started(int n) {
        return wait([&] { return started_ >= n; });
    }
    bool wait_finished(int n) {
        return wait([&] { return finished_ >= n; });
    }
    int started() {
        std::lock_guard lock(m_);
        return started_;
    }

  private:
    template <typename P>
    bool wait(P p) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 10s, p);
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int started_ = 0, finished_ = 0;
};

TEST(WorkerPool, LongTasksTakeAWorkerEachThenWaitInABoundedQueueThenAreRefused) {
    WorkerPool pool({.workers = 3, .queued = 2});
    Gate gate;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit(gate.task()).ok()) << i;
    ASSERT_TRUE(gate.wait_started(3));
    EXPECT_EQ(pool.workers(), 3u);
    core::Status refused = pool.submit(gate.task());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), pool_full_text);
    EXPECT_EQ(gate.started(), 3);

    gate.open();
    EXPECT_TRUE(gate.wait_finished(5));
    EXPECT_EQ(pool.workers(), 3u);  // the queued ones ran on the same workers
    Gate after;
    ASSERT_TRUE(pool.submit(after.task()).ok());
    after.open();
    EXPECT_TRUE(after.wait_finished(1));
}

// The app's own pool is made with the default limits: 16 long calls run at once, the next 64
// wait, and the one after them is refused with the text the page shows.
TEST(WorkerPool, TheDefaultLimitsRunSixteenQueueSixtyFourAndRefuseTheNext) {
    WorkerPool pool;
    Gate gate;
    for (int i = 0; i < 16 + 64; ++i) ASSERT_TRUE(pool.submit(gate.task()).ok()) << i;
    ASSERT_TRUE(gate.wait_started(16));
    EXPECT_EQ(pool.workers(), 16u);
    EXPECT_EQ(gate.started(), 16);
    core::Status refused = pool.submit(gate.task());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the app is busy: too many tasks are waiting; try again");
    gate.open();
    EXPECT_TRUE(gate.wait_finished(16 + 64));
    EXPECT_EQ(pool.workers(), 16u);
}

TEST(WorkerPool, IdleWorkersEnd) {
    WorkerPool pool({.workers = 2, .queued = 2, .idle = 50ms});
    Gate gate;
    gate.open();
    ASSERT_TRUE(pool.submit(gate.task()).ok());
    ASSERT_TRUE(gate.wait_finished(1));
    for (int i = 0; i < 200 && pool.workers() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.workers(), 0u);
}

// Under a task limit: the first worker cannot be made (refused with the system's reason),
// then only one can, and the others' tasks wait for it. The process lives through both.
TEST(WorkerPool, AWorkerTheSystemWillNotStartRefusesTheTaskAndTheProcessLives) {
    test::TaskLimit limit;
    VORN_REQUIRE_PART(limit.why_unavailable());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
            if (!ok) {
                std::fprintf(stderr, "failed: %s\n", what);
                ++failures;
            }
        };
        check(limit.join(), "join the limit");
        WorkerPool pool({.workers = 8, .queued = 8});
        check(limit.set_max(limit.current()), "set the limit");
        core::Status none = pool.submit([] {});
        check(!none, "no worker can be made");
        if (!none)
            check(none.error().text().starts_with("cannot start a worker thread: "),
                  none.error().text().c_str());
        check(pool.workers() == 0, "no worker runs");

        check(limit.set_max(limit.current() + 1), "room for one");
        Gate gate;
        for (int i = 0; i < 4; ++i) check(pool.submit(gate.task()).ok(), "taken");
        check(gate.wait_started(1), "one started");
        check(pool.workers() == 1, "one worker");
        gate.open();
        check(gate.wait_finished(4), "all four ran on it");
        std::fflush(nullptr);
        ::_exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the process died: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The lane with a clock of the test's own.
struct LaneRun {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> ran, skipped;
    std::mutex m;
    Gate gate;
    WorkerPool pool{{.workers = 4, .queued = 4}};

    KeyedLane::Job job(const std::string& name, bool hold = false) {
        return {[this, name, hold] {
                    if (hold) gate.task()();
                    std::lock_guard lock(m);
                    ran.push_back(name);
                },
                [this, name](const std::optional<std::string>& error) {
                    std::lock_guard lock(m);
                    skipped.push_back(name + (error ? ": " + *error : ""));
                }};
    }
    KeyedLane::Starter starter() {
        return [this](std::function<void()> fn) { return pool.submit(std::move(fn)); };
    }
    bool wait_ran(std::size_t n) {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(m);
                if (ran.size() >= n) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST(KeyedLane, KeepFirstMergesWhilePendingRunningAndWithinTheQuietTime) {
    LaneRun r;
    KeyedLane lane(KeyedLane::Keep::First, 2s, [&r] { return r.now; });
    lane.submit("w1", r.job("a1", true), r.starter());
    ASSERT_TRUE(r.gate.wait_started(1));
    lane.submit("w1", r.job("a2"), r.starter());  // running
    lane.submit("w2", r.job("b1"), r.starter());  // another window waits its turn
    lane.submit("w2", r.job("b2"), r.starter());  // pending
    r.gate.open();
    ASSERT_TRUE(r.wait_ran(2));
    r.now += 1900ms;
    lane.submit("w1", r.job("a3"), r.starter());  // raised under 2 s ago
    r.now += 200ms;
    lane.submit("w1", r.job("a4"), r.starter());
    ASSERT_TRUE(r.wait_ran(3));
    EXPECT_EQ(r.ran, (std::vector<std::string>{"a1", "b1", "a4"}));
    EXPECT_EQ(r.skipped, (std::vector<std::string>{"a2", "b2", "a3"}));
}

TEST(KeyedLane, KeepLatestReplacesThePendingJob) {
    LaneRun r;
    KeyedLane lane(KeyedLane::Keep::Latest, 0ms, [&r] { return r.now; });
    lane.submit("w1", r.job("c1", true), r.starter());
    ASSERT_TRUE(r.gate.wait_started(1));
    for (const char* name : {"c2", "c3", "c4"}) lane.submit("w1", r.job(name), r.starter());
    r.gate.open();
    ASSERT_TRUE(r.wait_ran(2));
    EXPECT_EQ(r.ran, (std::vector<std::string>{"c1", "c4"}));
    EXPECT_EQ(r.skipped, (std::vector<std::string>{"c2", "c3"}));
}

TEST(KeyedLane, WithoutAWorkerTheJobIsRefusedWithTheReasonAndTheNextTriesAgain) {
    LaneRun r;
    KeyedLane lane(KeyedLane::Keep::Latest, 0ms);
    bool refuse = true;
    auto starter = [&](std::function<void()> fn) -> core::Status {
        if (refuse) return core::CoreError::message("no worker");
        return r.pool.submit(std::move(fn));
    };
    lane.submit("w1", r.job("d1"), starter);
    refuse = false;
    lane.submit("w1", r.job("d2"), starter);
    ASSERT_TRUE(r.wait_ran(1));
    EXPECT_EQ(r.ran, (std::vector<std::string>{"d2"}));
    EXPECT_EQ(r.skipped, (std::vector<std::string>{"d1: no worker"}));
}

}  // namespace
}  // namespace vorn::shell
