/*
 * Holds worker threads inside tasks until the test opens the gate, and counts the tasks that
 * started and finished. One mutex and one condition variable serve both sides.
 */
#pragma once
// For the worker pool's tests: tasks that hold their worker until the test lets them go.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vorn::test {

class Gate {
  public:
    // The returned function keeps a pointer to this gate, so the gate has to outlive every run of
    // it.
    std::function<void()> task() {
        return [this] {
            std::unique_lock lock(m_);
            ++started_;
            cv_.notify_all();
            // Nothing closes the gate again, so tasks that start after open() pass straight
            // through.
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
        // Returns false if the condition still fails after 10 seconds, so a stuck pool fails the
        // test instead of hanging it.
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), p);
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int started_ = 0, finished_ = 0;
};

}  // namespace vorn::test
