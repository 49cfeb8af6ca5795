#pragma once
// Tasks for the UI thread, in the order they were posted, from any thread. Shared, so that
// workers which outlive the app post into a queue that simply drops their tasks.
//
// The backend's loop is woken once for a run of posts and then drains the queue on the UI
// thread a few milliseconds at a time, so that input and drawing keep their turn.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vorn::shell {

class UiQueue : public std::enable_shared_from_this<UiQueue> {
  public:
    // Asks the backend's loop to call drain() on the UI thread soon, and again for as long as
    // drain() answers true. Called with the queue's lock held: it must only schedule.
    using Wake = std::function<void(std::shared_ptr<UiQueue>)>;
    explicit UiQueue(Wake wake) : wake_(std::move(wake)) {}

    void post(std::function<void()> fn);
    // Stops running tasks and drops those queued; later posts are dropped too.
    void close();
    bool closed() const;

    // UI thread: runs the tasks queued, for a few milliseconds at most. True when tasks are
    // left, for a later turn of the loop.
    bool drain();

  private:
    Wake wake_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace vorn::shell
