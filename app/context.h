#pragma once
// The application context: the fixed description of the app the shell starts with.

#include <string>

#include "assets.h"
#include "config.h"

namespace vorn::app {

// What the app is, in one sentence: its package description, and the Comment= of its
// desktop entries, which desktops show beside the name.
inline constexpr const char* app_description =
    "The vorn laptop app: a tray app around vorn laptop connect, status and disconnect.";

// The pages compressed into the program (generated from ui/).
const shell::AssetTable& app_assets();

// The Content-Security-Policy of every page, before the shell adds the script hashes.
extern const char* const content_security_policy;

// The endpoint the updater asks for newer releases, placeholders unfilled.
std::string update_endpoint();

shell::WindowOptions main_window_options();

shell::AppConfig app_context(const shell::AssetTable& assets);

}  // namespace vorn::app
