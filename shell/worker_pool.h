#pragma once
// The threads that run asynchronous commands and plug-in calls. Their number is bounded: a
// page, or a server whose output the page turns into calls, must never be able to make the
// app start threads until the system refuses one.
//
// Workers start on demand, up to `workers`, and end after a while without work. Long tasks
// (a `connect` waits minutes for a prompt) take one worker each, so short ones find another
// as long as fewer than `workers` long ones run; beyond that tasks wait in a queue of at most
// `queued`, and a task that finds the queue full is refused with a text. A worker that the
// system will not start is never fatal: the task waits for a running worker, or is refused
// when there is none.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "result.h"

namespace vorn::shell {

struct PoolLimits {
    std::size_t workers = 16;
    std::size_t queued = 64;
    // A worker without work for this long ends.
    std::chrono::milliseconds idle = std::chrono::seconds(30);
};

class WorkerPool {
  public:
    explicit WorkerPool(PoolLimits limits = {});
    // Queued tasks that have not started are dropped; running ones finish on their own.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Hands `task` to a worker. An error (and `task` never runs) when no worker can take it
    // now or later: the queue is full, or no worker runs and none can be started.
    core::Status submit(std::function<void()> task);

    // Workers alive now; for tests and the bench.
    std::size_t workers() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// "the app is busy: too many tasks are waiting; try again"
extern const char* const pool_full_text;

}  // namespace vorn::shell
