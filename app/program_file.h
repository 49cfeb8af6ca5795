#pragma once
// The program file this process runs from: the app finds what it carries beside it.

#include <filesystem>

#include "result.h"

namespace vorn::app {

core::Result<std::filesystem::path> running_program_file();

}  // namespace vorn::app
