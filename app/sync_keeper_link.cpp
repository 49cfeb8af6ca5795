#include "sync_keeper_link.h"

namespace vorn::app {

// The keeper's passes live in the core's app library; until that library carries them this
// build has no keeper, and the thread ends at once.
void run_sync_keeper() {}

}  // namespace vorn::app
