/*
 * Gives the Windows null device, a reserved name without folder.
 */
#include "null_device.h"

namespace vorn::core {

const char* null_device() {
    return "NUL";
}

}  // namespace vorn::core
