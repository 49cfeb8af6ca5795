#pragma once
// The Gotify tab's page commands: gotify_get, gotify_save, gotify_test, gotify_status.

#include "commands.h"

namespace vorn::app {

void add_gotify_commands(shell::CommandTable& table);

}  // namespace vorn::app
