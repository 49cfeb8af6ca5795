#pragma once
// Which shell and plug-in commands the app's pages may call: one capability for the main
// window, one for the terminal windows.

#include <vector>

#include "permissions.h"

namespace vorn::app {

std::vector<shell::Capability> app_capabilities();

// The terminal windows parse whatever the server prints: they reach only the calls their page
// makes, whatever the capabilities grant.
std::vector<shell::CallScope> app_call_scopes();

}  // namespace vorn::app
