#pragma once
// The page commands of the tray: tray_icon, tray_icon_choose, set_tray_labels.

#include "commands.h"

namespace vorn::app {

void add_tray_commands(shell::CommandTable& table);

}  // namespace vorn::app
