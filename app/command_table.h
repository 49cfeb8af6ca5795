#pragma once
// The page-facing commands: each name with its argument keys as the pages send them, the
// thread it runs on and the body that answers it.

#include "commands.h"

namespace vorn::app {

// Registers every page command whose body this build carries.
void add_page_commands(shell::CommandTable& table);

}  // namespace vorn::app
