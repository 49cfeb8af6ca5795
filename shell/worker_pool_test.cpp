/*
 * Tests the pool's limits and idle ending, then KeyedLane running its jobs on such a pool. Gates
 * hold tasks inside their workers, so that the pool is known to be full, or a lane job known to be
 * running, when the next submit comes. The lane tests record which jobs ran and which were
 * skipped, and compare both lists in order.
 */
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <mutex>

#include "keyed_lane.h"
#include "worker_gate.h"

namespace vorn::shell {
namespace {

using namespace std::chrono_literals;
using test::Gate;

TEST(WorkerPool, LongTasksTakeAWorkerEachThenWaitInABoundedQueueThenAreRefused) {
    WorkerPool pool({.workers = 3, .queued = 2});
    Gate gate;
    // Three tasks occupy the workers and two fill the queue, so the sixth, below, has nowhere to
    // go.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit(gate.task()).ok()) << i;
    ASSERT_TRUE(gate.wait_started(3));
    EXPECT_EQ(pool.workers(), 3u);
    core::Status refused = pool.submit(gate.task());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), pool_full_text);
    // Neither the two queued tasks nor the refused one has started.
    EXPECT_EQ(gate.started(), 3);

    gate.open();
    EXPECT_TRUE(gate.wait_finished(5));
    EXPECT_EQ(pool.workers(), 3u);  // the queued ones ran on the same workers
    // A pool that has refused a task takes new ones again once its queue has drained.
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
    // Spelled out rather than compared with pool_full_text, so that a change to the constant's
    // wording fails here.
    EXPECT_EQ(refused.error().text(), "the app is busy: too many tasks are waiting; try again");
    gate.open();
    EXPECT_TRUE(gate.wait_finished(16 + 64));
    EXPECT_EQ(pool.workers(), 16u);
}

TEST(WorkerPool, IdleWorkersEnd) {
    WorkerPool pool({.workers = 2, .queued = 2, .idle = 50ms});
    Gate gate;
    // Opened before the submit, so the task does not hold its worker and the idle time can begin
    // at once.
    gate.open();
    ASSERT_TRUE(pool.submit(gate.task()).ok());
    ASSERT_TRUE(gate.wait_finished(1));
    // Polls for at least 2 s, 200 rounds of 10 ms, against an idle time of 50 ms. It leaves early
    // once the count is 0.
    for (int i = 0; i < 200 && pool.workers() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.workers(), 0u);
}

// The lane with a clock of the test's own.
struct LaneRun {
    // Moves only when a test adds to it, so the quiet time does not depend on how fast the machine
    // is.
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> ran, skipped;
    std::mutex m;
    Gate gate;
    WorkerPool pool{{.workers = 4, .queued = 4}};

    KeyedLane::Job job(const std::string& name, bool hold = false) {
        return {[this, name, hold] {
                    // Waits at the gate before taking m; holding m there would block the other
                    // jobs' records and wait_ran.
                    if (hold) gate.task()();
                    std::lock_guard lock(m);
                    ran.push_back(name);
                },
                [this, name](const std::optional<std::string>& error) {
                    // A job merged away is recorded by its name alone, a refused one as "name:
                    // reason".
                    std::lock_guard lock(m);
                    skipped.push_back(name + (error ? ": " + *error : ""));
                }};
    }
    KeyedLane::Starter starter() {
        // Hands the pool's Status back to the lane, which is how the lane learns that no worker
        // took the job.
        return [this](std::function<void()> fn) { return pool.submit(std::move(fn)); };
    }
    // Gives up after about 5 s, so a job that never runs fails the test instead of hanging it.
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

// The first job of a key wins. a2 meets a1 running, b2 meets b1 pending, and a3 comes 1900 ms
// after a1 by the test's clock, inside the 2 s. a4 comes at 2100 ms and runs.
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

// While c1 is held, c3 replaces c2 and c4 replaces c3, so only the newest waiting job runs after
// c1. With a quiet time of 0 the unmoved clock holds nothing back.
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

// d2 running shows that the refused d1 did not leave the lane believing a job was still under way,
// which would have kept d2 waiting.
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
