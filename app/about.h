#pragma once
// The About tab's version line: the app's version and what the installed command says of its
// own.

#include <chrono>
#include <optional>
#include <string>

#include "json.h"

namespace vorn::app {

// What `program --version` printed, trimmed, when it ran and succeeded within `limit`; a run
// that takes longer is ended with all it started (the host's run within a limit).
std::optional<std::string> command_version(const std::string& program,
                                           std::chrono::milliseconds limit);

// {"version": the app's version, "cli": the installed command's version line or null}.
shell::Json about();

}  // namespace vorn::app
