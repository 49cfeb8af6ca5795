#pragma once
// The one place the app reaches the core's sync keeper: the body of its background thread.

namespace vorn::app {

// Runs the sync keeper on the calling thread.
void run_sync_keeper();

}  // namespace vorn::app
