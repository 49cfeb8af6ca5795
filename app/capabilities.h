#pragma once
// Which shell and plug-in commands the app's pages may call: one capability for the main
// window, one for the terminal windows.

#include <vector>

#include "permissions.h"

namespace vorn::app {

std::vector<shell::Capability> app_capabilities();

}  // namespace vorn::app
