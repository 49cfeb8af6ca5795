#pragma once

#include <string>

#include "settings.h"

namespace vorn::core {

// "vorn 1.4.4 (laptop)": the command's version line, without its line feed.
inline std::string version_line() { return std::string("vorn ") + settings::version + " (laptop)"; }

}  // namespace vorn::core
