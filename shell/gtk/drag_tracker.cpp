/*
 * Three flags decide what each signal emits: a held leave is cancelled by later motion or a drop,
 * and a drop is reported once, by data or drop_settled, whichever comes first.
 */
#include "drag_tracker.h"

namespace vorn::shell::gtk {

void DragTracker::motion() {
    leave_pending_ = false;
    emit_(inside_ ? "over" : "enter", {});
    inside_ = true;
}

bool DragTracker::leave() {
    if (!inside_) return false;
    leave_pending_ = true;
    return true;
}

void DragTracker::leave_settled() {
    if (!leave_pending_) return;
    leave_pending_ = false;
    inside_ = false;
    emit_("leave", {});
}

void DragTracker::drop() {
    leave_pending_ = false;
    // Makes the next drag start with enter again.
    inside_ = false;
    dropping_ = true;
}

void DragTracker::data(const std::vector<std::string>& paths) {
    if (!dropping_) return;
    dropping_ = false;
    emit_("drop", paths);
}

void DragTracker::drop_settled() {
    if (!dropping_) return;
    dropping_ = false;
    emit_("drop", {});
}

}  // namespace vorn::shell::gtk
