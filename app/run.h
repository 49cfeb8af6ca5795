#pragma once
// The program's start: from the process's first moment to the shell's event loop.

#include <optional>
#include <string>
#include <string_view>

#include "host.h"

namespace vorn::app {

// PATH with its empty entries dropped (an empty entry means the current folder), or none
// when the rest cannot be joined again.
std::optional<std::string> tidy_path_list(std::string_view value, core::Os os);

// Tidies PATH, puts the tools folder first on it, builds the context and runs the shell.
// Never returns: the process ends with the loop's status, 1 when the shell cannot start,
// 101 when the context cannot be built.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vorn::app
