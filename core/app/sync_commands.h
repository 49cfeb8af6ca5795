#pragma once
// Page-command body that saves the user's edited sync rules and applies them at once.

#include <cstdint>

#include "host.h"
#include "page_json.h"

namespace vorn::core::app {

// Sends the form to the cloud API for the server; on a connected laptop then waits 3 s (on
// the host, so the calling thread) and applies the server's rules. "Saved." and the report.
Result<Json> save_sync(HostSystem& host, Os os, std::uint64_t server, const Json& form);

}  // namespace vorn::core::app
