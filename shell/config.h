#pragma once
// What the shell is started with: the application's fixed configuration.

#include <string>
#include <vector>

#include "assets.h"
#include "permissions.h"
#include "updater.h"
#include "window.h"

namespace vorn::shell {

struct AppConfig {
    std::string app_id;        // reverse-domain identifier; also the single-instance name
    std::string program_name;  // g_set_prgname, so WM_CLASS matches the desktop entry
    std::string product_name;  // "vorn"
    std::string description;   // the package's one-sentence description
    std::string version;
    WindowOptions main_window;  // created at start, label "main"
    std::string csp;            // the configured Content-Security-Policy
    const AssetTable* assets = nullptr;
    PermissionTable permissions;
    // Windows held to a fixed list of calls; any other call answers as an unknown command.
    std::vector<CallScope> call_scopes;
    UpdaterSettings updater;
    std::vector<unsigned char> default_icon_png;  // empty: no default window icon
};

}  // namespace vorn::shell
