#pragma once
// Turns GTK's drag signals on a web view into the page's four drag-and-drop events. GTK sends
// "leave" right before "drop", and the dropped data only after the drop, so a leave waits for
// the next turn of the loop and a drop waits for its data.

#include <functional>
#include <string>
#include <vector>

namespace vorn::shell::gtk {

class DragTracker {
  public:
    using Emit =
        std::function<void(const std::string& type, const std::vector<std::string>& paths)>;

    explicit DragTracker(Emit emit) : emit_(std::move(emit)) {}

    // drag-motion: "enter" the first time, "over" afterwards.
    void motion();
    // drag-leave: true when the caller must call leave_settled() on the next idle turn.
    bool leave();
    void leave_settled();
    // drag-drop: the drop itself; its paths follow with data() or, failing that, drop_settled().
    void drop();
    // drag-data-received with the dropped files' paths.
    void data(const std::vector<std::string>& paths);
    // No data came for a drop: it is delivered without paths.
    void drop_settled();

  private:
    Emit emit_;
    bool inside_ = false;
    bool leave_pending_ = false;
    bool dropping_ = false;
};

}  // namespace vorn::shell::gtk
