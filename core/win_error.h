#pragma once
// Errors of the Windows API as CoreError: the system's own text for the code.

#include <windows.h>

#include "result.h"

namespace vorn::core {

// The text comes from `messages` (a module's message table, such as winhttp.dll's) before
// the system's own.
CoreError windows_error(DWORD code, HMODULE messages = nullptr);
inline CoreError last_windows_error() {
    return windows_error(::GetLastError());
}

}  // namespace vorn::core
