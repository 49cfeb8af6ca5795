#pragma once

#include <string>
#include <vector>

namespace vorn::cli {

// The whole `vorn` command: parses the arguments (without the program name), runs the
// command and returns its exit status.
int run_cli(const std::vector<std::string>& args);

}  // namespace vorn::cli
