#pragma once
// Page-command bodies of the share folder, the screenshot folder and the code-folder check.
// Each answers the command's JSON value, or the error text the page shows.

#include <cstdint>
#include <string>
#include <vector>

#include "command_reply.h"
#include "host.h"

namespace vorn::core::app {

Result<Json> shots_enabled();
Result<Json> shots_keep_days();
Result<Json> shots_set(bool on);
Result<Json> shots_set_keep(std::uint32_t days);
Result<Json> shots_send();
Result<Json> shots_send_files(const std::vector<std::string>& paths);
Result<Json> shots_use_for_mac();
Result<Json> setup_folder_check(const std::string& code_dir_text);

// The same bodies against a given host and platform, for the tray item and for tests.
Result<Json> shots_set_with(HostSystem& host, bool on);
Result<Json> shots_set_keep_with(HostSystem& host, std::uint32_t days);
Result<Json> shots_send_with(HostSystem& host, Os os);
Result<Json> shots_send_files_with(HostSystem& host, Os os, const std::vector<std::string>& paths);
Result<Json> shots_use_for_mac_with(HostSystem& host);
Result<Json> setup_folder_check_with(HostSystem& host, const std::string& code_dir_text);

}  // namespace vorn::core::app
