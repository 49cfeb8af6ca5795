#pragma once
// The name of the system's null device, for a program told to write what it does not need
// there.

namespace vorn::core {

const char* null_device();

}  // namespace vorn::core
