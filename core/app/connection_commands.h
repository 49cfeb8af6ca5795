#pragma once
// Page-command bodies of connecting, the connection's status and disconnecting.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "result.h"

namespace vorn::core::app {

struct ConnectionStatus {
    bool connected = false;
    bool healthy = false;
    std::optional<std::string> server;
    std::string report;
    std::vector<std::string> sites;
};
// Keys in field order.
nlohmann::ordered_json connection_status_json(const ConnectionStatus& status);

// Each answers the text for the page, or the error whose text the page is given.
Result<std::string> connect_command(HostSystem& host, const std::string& server,
                                    const std::string& code_dir, bool force, Os os,
                                    Elevation elevation);
Result<ConnectionStatus> status_command(HostSystem& host, Os os);
Result<std::string> disconnect_command(HostSystem& host, Os os, Elevation elevation);

}  // namespace vorn::core::app
