#pragma once
// The runners between a parsed command line and the laptop core: they fill in the core's
// arguments, pass standard output as the sink and turn results into output and a status.

#include <optional>
#include <string>

#include "command_tree.h"

namespace vorn::cli {

int run_laptop_command(const LaptopCommand& command);
// Logs in to the server with `ssh` on this console: the project list without a name, the
// project's shell with one.
int run_open_command(const std::optional<std::string>& name);
// The third-party license texts on standard output.
int run_licenses_command();
// "{paths}\n(copied)\n" on standard output.
core::Status print_sent_paths(const std::string& paths);

}  // namespace vorn::cli
