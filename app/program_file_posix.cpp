/*
 * Gives the running program's path by reading the `/proc/self/exe` link, or the system's error.
 */
#include "program_file.h"

namespace vorn::app {

core::Result<std::filesystem::path> running_program_file() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return core::CoreError::os(ec.value());
    return self;
}

}  // namespace vorn::app
