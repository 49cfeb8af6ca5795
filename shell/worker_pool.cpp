/*
 * Runs submitted tasks on detached threads that share one State, whose mutex guards the queue and
 * both counters. submit leaves a task for a free worker, starts a thread for it, queues it or
 * refuses it, while work takes tasks from the front until the pool stops or the idle time passes.
 * Each thread holds its own shared_ptr to the State, so a running task can outlive the pool.
 */
#include "worker_pool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace vorn::shell {

const char* const pool_full_text = "the app is busy: too many tasks are waiting; try again";

struct WorkerPool::State {
    explicit State(PoolLimits l) : limits(l) {}

    const PoolLimits limits;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::size_t alive = 0;
    std::size_t busy = 0;  // running a task; the others take the next one queued
    bool stopping = false;
};

namespace {

void work(const std::shared_ptr<WorkerPool::State>& s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        // False means the idle time ran out with nothing queued. The lock is held again here, so
        // no submit can slip in before alive drops.
        const bool woken = s->wake.wait_for(lock, s->limits.idle,
                                            [&] { return s->stopping || !s->tasks.empty(); });
        if (s->stopping || !woken) break;
        std::function<void()> task = std::move(s->tasks.front());
        s->tasks.pop_front();
        ++s->busy;
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vorn: a background task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "vorn: a background task failed\n");
        }
        task = nullptr;  // what it holds goes before the worker waits again
        lock.lock();
        --s->busy;
    }
    --s->alive;
}

}  // namespace

WorkerPool::WorkerPool(PoolLimits limits) : state_(std::make_shared<State>(limits)) {}

WorkerPool::~WorkerPool() {
    // Outlives the lock below, so the dropped tasks' destructors run with the mutex released.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->tasks);
    }
    state_->wake.notify_all();
}

core::Status WorkerPool::submit(std::function<void()> task) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.stopping) return core::CoreError::message("the app is ending");
    // Includes workers just started that have not taken their task yet: with 3 alive, 2 busy and 1
    // queued, the one free worker is already claimed.
    const std::size_t free = s.alive - s.busy;
    if (s.tasks.size() < free) {
        s.tasks.push_back(std::move(task));
        lock.unlock();
        s.wake.notify_one();
        return {};
    }
    std::string refused;
    if (s.alive < s.limits.workers) {
        try {
            // The new worker blocks on the mutex until its task is queued; a throw here leaves
            // alive and the queue unchanged.
            std::thread(work, state_).detach();
            ++s.alive;
            s.tasks.push_back(std::move(task));
            return {};
        } catch (const std::system_error& e) {
            refused = std::string("cannot start a worker thread: ") + e.what();
        }
        if (s.alive == 0) return core::CoreError::message(refused);
    }
    // Tasks that free workers will take do not count as waiting. The subtraction cannot wrap,
    // because a queue shorter than free has returned above.
    if (s.tasks.size() - free >= s.limits.queued)
        return core::CoreError::message(refused.empty() ? pool_full_text : refused);
    s.tasks.push_back(std::move(task));
    return {};
}

std::size_t WorkerPool::workers() const {
    std::lock_guard lock(state_->mutex);
    return state_->alive;
}

}  // namespace vorn::shell
