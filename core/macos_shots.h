#pragma once
// Points the macOS screenshot location at the share folder, so every screenshot reaches
// the server without a further step.

#include <filesystem>

#include "host.h"
#include "result.h"

namespace vorn::core {

Status set_screenshot_folder(HostSystem& host, const std::filesystem::path& home);

}  // namespace vorn::core
