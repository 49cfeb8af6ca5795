#pragma once
// Two questions for the server over SSH: which projects it holds and which server it is.

#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "result.h"

namespace vorn::core {

// The project folders in ~/Code on the server, in the order the server lists them.
Result<std::vector<std::string>> list_projects(HostSystem& system);
// The server's identity, 32 hexadecimal digits as printed; none on any failure.
std::optional<std::string> read_server_id(HostSystem& system);

}  // namespace vorn::core
