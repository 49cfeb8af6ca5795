/*
 * Checks in a forked child how the pool copes when the system refuses threads, so that the lowered
 * task limit binds the child and a crash there shows up in the parent as a wait status.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "real_parts.h"
#include "task_limit.h"
#include "worker_gate.h"
#include "worker_pool.h"

namespace vorn::shell {
namespace {

using test::Gate;

// Under a task limit: the first worker cannot be made (refused with the system's reason),
// then only one can, and the others' tasks wait for it. The process lives through both.
TEST(WorkerPool, AWorkerTheSystemWillNotStartRefusesTheTaskAndTheProcessLives) {
    test::TaskLimit limit;
    VORN_REQUIRE_PART(limit.why_unavailable());
    // Output still buffered at the fork would be printed twice, since the child flushes its copy
    // too.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A hang ends the child by signal, which the parent sees as not exited.
        alarm(30);
        int failures = 0;
        // A gtest failure recorded in the child would not reach the parent, so failures are
        // counted and passed on as the exit code.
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
        // The first task gets the one possible thread. The other three each fail to start one and
        // are queued instead, well within the 8 allowed.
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

}  // namespace
}  // namespace vorn::shell
