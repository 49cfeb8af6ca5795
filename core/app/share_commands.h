#pragma once
// Page-command bodies of the share folder, the screenshot folder and the code-folder check.
// Each returns the command's JSON result, or an error whose text the page shows.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host.h"
#include "result.h"

namespace vorn::core::app {

using Reply = Result<nlohmann::json>;

Reply shots_enabled();
Reply shots_keep_days();
Reply shots_set(bool on);
Reply shots_set_keep(std::uint32_t days);
Reply shots_send();
Reply shots_send_files(const std::vector<std::string>& paths);
Reply shots_use_for_mac();
Reply setup_folder_check(const std::string& code_dir_text);

// The same bodies against a given host and platform, for the tray item and for tests.
Reply shots_set_with(HostSystem& host, bool on);
Reply shots_set_keep_with(HostSystem& host, std::uint32_t days);
Reply shots_send_with(HostSystem& host, Os os);
Reply shots_send_files_with(HostSystem& host, Os os, const std::vector<std::string>& paths);
Reply shots_use_for_mac_with(HostSystem& host);
Reply setup_folder_check_with(HostSystem& host, const std::string& code_dir_text);

}  // namespace vorn::core::app
