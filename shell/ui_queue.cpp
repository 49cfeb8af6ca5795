/*
 * Posts wake the loop only when no drain is pending; scheduled_ carries that from post() to the
 * drain() that finds nothing left.
 */
#include "ui_queue.h"

#include <chrono>

namespace vorn::shell {

void UiQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    tasks_.push_back(std::move(fn));
    if (scheduled_) return;
    scheduled_ = true;
    wake_(shared_from_this());
}

void UiQueue::close() {
    // Declared before the lock so it is destroyed after the unlock: a dropped task's destructor
    // may then use the queue.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
}

bool UiQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool UiQueue::drain() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(8);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || tasks_.empty()) {
                scheduled_ = false;
                return false;
            }
            fn = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs unlocked, so a task can itself post or close.
        fn();
        if (std::chrono::steady_clock::now() >= until) return true;
    }
}

}  // namespace vorn::shell
