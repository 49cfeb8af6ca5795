#pragma once
// Page-command bodies of the share folder, the screenshot folder and the code-folder check.
// Each answers the command's JSON value, or the error text the page shows.

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "page_json.h"

namespace vorn::core::app {

Result<Json> shots_enabled();
Result<Json> shots_keep_days();
Result<Json> shots_set(HostSystem& host, bool on);
Result<Json> shots_set_keep(HostSystem& host, std::uint32_t days);
Result<Json> shots_send(HostSystem& host, Os os);
Result<Json> shots_send_files(HostSystem& host, Os os, const std::vector<std::string>& paths);
Result<Json> shots_use_for_mac(HostSystem& host);
Result<Json> setup_folder_check(HostSystem& host, const std::string& code_dir_text);

}  // namespace vorn::core::app
