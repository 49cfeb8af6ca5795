#pragma once
// `vorn licenses`: the license texts of the third-party code in the command and the app,
// gathered when they were built.

#include <string>

#include "result.h"

namespace vorn::cli {

// The whole text, unpacked from the copy compiled into the program.
core::Result<std::string> license_texts();

}  // namespace vorn::cli
