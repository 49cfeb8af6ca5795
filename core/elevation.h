#pragma once
// Running one script with administrator rights, so a flow's system-wide changes are approved
// once. The Elevation value picks the program and the script's language.

#include <string>
#include <string_view>

#include "host.h"
#include "result.h"

namespace vorn::core {

// True when the script ended with status 0; false when it failed or the approval was
// declined or cancelled. An error means the elevating program could not be started.
// Sudo and Pkexec share the caller's terminal; Osascript and PowerShell output is captured.
Result<bool> run_elevated(Elevation elevation, HostSystem& host, const std::string& script);

// The AppleScript line that runs a POSIX script through `do shell script`.
std::string applescript_admin_line(std::string_view script);
// What the PowerShell method sends on standard input: the error trap, the script, "exit 0".
std::string powershell_framed_script(std::string_view script);
// The unelevated PowerShell's -Command argument that re-runs standard input elevated.
extern const char* const powershell_launcher_line;

}  // namespace vorn::core
