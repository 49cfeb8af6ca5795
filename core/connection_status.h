#pragma once
// Whether this laptop is still properly connected, in five lines that each name the next
// thing to do when a test fails.

#include <filesystem>
#include <string>
#include <vector>

#include "host.h"
#include "result.h"

namespace vorn::core {

Result<std::string> laptop_status(HostSystem& host, const std::filesystem::path& home, Os os);
// The folder's visible subfolders (links followed; no leading '.' or '_'), in the order the
// system lists them.
std::vector<std::string> visible_subdirs(const std::filesystem::path& folder);

}  // namespace vorn::core
