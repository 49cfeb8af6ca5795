#pragma once
// The tray icon and its five-item menu, the icon style and the tray's page commands.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app.h"
#include "result.h"
#include "tray.h"

namespace vorn::app {

// The menu's items in menu order, as registered with the app for set_tray_labels.
struct TrayItems {
    shell::Tray* tray = nullptr;
    std::vector<std::string> ids;  // open, terminal, external, shot, quit
};

// The menu as built, with its English labels.
std::vector<shell::TrayItem> tray_menu_items();

// Builds the tray with its menu and icon and registers TrayItems. Called by the setup hook;
// an error aborts the start.
core::Status build_tray(shell::App& app);

// Whether the coloured icon is chosen: true unless `tray-icon` holds something other than
// "color" (no configuration folder, or a file that cannot be read, mean coloured).
bool tray_icon_colored();
bool tray_icon_colored_in(const std::filesystem::path& config_dir);

// The icon for a style: the app's default window icon (may be empty: no image) or the
// built-in monochrome picture.
std::vector<unsigned char> tray_icon_image(std::span<const unsigned char> default_icon,
                                           bool colored);

void tray_menu_handler(shell::App& app, const std::string& item_id);

// Page commands.
core::Status tray_icon_choose(shell::App& app, bool colored);
core::Status set_tray_labels(const TrayItems& items, const std::vector<std::string>& labels);

}  // namespace vorn::app
