#include <chrono>

#include "app_impl.h"

namespace vorn::shell::gtk {

std::shared_ptr<UiQueue> make_ui_queue() {
    return std::make_shared<UiQueue>();
}

void UiQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    tasks_.push_back(std::move(fn));
    if (scheduled_) return;
    scheduled_ = true;
    // The source holds the queue alive until it has run.
    auto* keep = new std::shared_ptr<UiQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, keep,
                    [](gpointer p) { delete static_cast<std::shared_ptr<UiQueue>*>(p); });
}

void UiQueue::close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
}

bool UiQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

gboolean UiQueue::drain(gpointer data) {
    UiQueue& q = **static_cast<std::shared_ptr<UiQueue>*>(data);
    // Run for a few milliseconds at most, so input and drawing keep their turn.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(8);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(q.mutex_);
            if (q.closed_ || q.tasks_.empty()) {
                q.scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            fn = std::move(q.tasks_.front());
            q.tasks_.pop_front();
        }
        fn();
        if (std::chrono::steady_clock::now() >= until) return G_SOURCE_CONTINUE;
    }
}

}  // namespace vorn::shell::gtk
