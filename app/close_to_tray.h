#pragma once
// The close-to-tray preference: the file `close-to-tray` of the configuration folder.

#include <filesystem>

namespace vorn::app {

// Off only when the file holds "off" (surrounding white space ignored); a missing or
// unreadable file means on.
bool close_to_tray_enabled(const std::filesystem::path& config_dir);

}  // namespace vorn::app
