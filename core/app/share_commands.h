#pragma once
// Page-command bodies of the share folder, the screenshot folder and the code-folder check.
// Each answers the command's JSON value, or the error text the page shows.

#include <cstdint>
#include <string>
#include <vector>

#include "command_reply.h"
#include "host.h"

namespace vorn::core::app {

CommandReply shots_enabled();
CommandReply shots_keep_days();
CommandReply shots_set(bool on);
CommandReply shots_set_keep(std::uint32_t days);
CommandReply shots_send();
CommandReply shots_send_files(const std::vector<std::string>& paths);
CommandReply shots_use_for_mac();
CommandReply setup_folder_check(const std::string& code_dir_text);

// The same bodies against a given host and platform, for the tray item and for tests.
CommandReply shots_set_with(HostSystem& host, bool on);
CommandReply shots_set_keep_with(HostSystem& host, std::uint32_t days);
CommandReply shots_send_with(HostSystem& host, Os os);
CommandReply shots_send_files_with(HostSystem& host, Os os, const std::vector<std::string>& paths);
CommandReply shots_use_for_mac_with(HostSystem& host);
CommandReply setup_folder_check_with(HostSystem& host, const std::string& code_dir_text);

}  // namespace vorn::core::app
