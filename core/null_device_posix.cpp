/*
 * Gives the POSIX null device as a literal, never freed.
 */
#include "null_device.h"

namespace vorn::core {

const char* null_device() {
    return "/dev/null";
}

}  // namespace vorn::core
