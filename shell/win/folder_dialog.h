#pragma once
// The system's folder picker.

#include <windows.h>

#include <optional>
#include <string>

namespace vorn::shell::win {

// Modal to `owner` (may be null); the chosen folder's path, nothing when the user cancels or
// the dialog cannot be shown.
std::optional<std::string> pick_folder(HWND owner, const std::string& title);

}  // namespace vorn::shell::win
