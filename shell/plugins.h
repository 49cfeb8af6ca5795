#pragma once
// The shell's own plug-ins, "plugin:<area>|<command>": events, notifications, the folder dialog
// and the URL opener. They stand in the one command table beside the application's commands,
// so that they are described and their arguments read like every command; the dispatcher
// admits a plug-in key by the window's permissions before its body runs. The bodies reach the
// desktop through App (notify, pick_folder, open_url).

#include "commands.h"

namespace vorn::shell {

void add_plugin_commands(CommandTable& table);

}  // namespace vorn::shell
