#pragma once
// Page-command bodies of the set-up wizard's tailnet and SSH steps.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "host.h"
#include "result.h"

namespace vorn::core::app {

// The tailnet as the wizard shows it: {"state":"missing"}, {"state":"logged_out",...} or
// {"state":"running","peers":[...]}.
Result<nlohmann::ordered_json> setup_tailnet(HostSystem& host, Os os);

// The wizard's SSH step and its re-check, with the server found on the tailnet and the key
// sent through the cloud API.
Result<std::string> setup_ssh(HostSystem& host, Os os, std::uint64_t id, const std::string& server);
Result<bool> setup_ssh_ready(HostSystem& host, Os os, const std::string& server);

}  // namespace vorn::core::app
