#pragma once
// The system's folder picker.

#include <windows.h>

#include <optional>
#include <string>

namespace vorn::shell::win {

// UI thread, modal over `owner`; nothing when cancelled.
std::optional<std::string> pick_folder(HWND owner, const std::string& title);

}  // namespace vorn::shell::win
