#pragma once
// Errors of the Windows API as CoreError: the system's own text for the code.

#include <windows.h>

#include "result.h"

namespace vorn::core {

CoreError windows_error(DWORD code);
inline CoreError last_windows_error() {
    return windows_error(::GetLastError());
}

}  // namespace vorn::core
