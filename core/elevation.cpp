/*
 * Runs one script with administrator rights and reduces the outcome to success, failure or an
 * error. For sudo and pkexec the script goes unchanged to a shell in the terminal; for osascript
 * and PowerShell it is first wrapped to survive the extra layers of quoting, and the output is
 * captured.
 */
#include "elevation.h"

#include <cerrno>

#include "text.h"

namespace vorn::core {

// -EncodedCommand takes Base64 of UTF-16 text, so the script needs no quoting on the elevated
// command line. -Wait and -PassThru make the elevated exit code available to pass on; a declined
// prompt throws and ends in exit 1.
const char* const powershell_launcher_line =
    "try { $s = (New-Object IO.StreamReader([Console]::OpenStandardInput(), "
    "[Text.Encoding]::UTF8)).ReadToEnd(); $e = "
    "[Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($s)); $p = Start-Process "
    "powershell.exe -Verb RunAs -Wait -PassThru -ArgumentList "
    "'-NoProfile','-ExecutionPolicy','Bypass','-EncodedCommand',$e; exit $p.ExitCode } catch { "
    "Write-Error $_; exit 1 }";

std::string applescript_admin_line(std::string_view script) {
    // Shell quoting comes first and AppleScript escaping second, because AppleScript undoes its
    // layer before the shell sees the command.
    const std::string command = "sh -c " + quote_for_shell(script);
    return "do shell script \"" + escape_applescript(command) + "\" with administrator privileges";
}

std::string powershell_framed_script(std::string_view script) {
    // 'Stop' turns cmdlet errors into terminating ones that reach the trap, which holds the window
    // open until the message is read.
    std::string text =
        "$ErrorActionPreference = 'Stop'\n"
        "trap { Write-Host \"vorn: $_\" -ForegroundColor Red; Read-Host 'Press Enter to close'; "
        "exit 1 }\n";
    text.append(script);
    // The leading newline keeps "exit 0" on its own line even when the script ends without one.
    text.append("\nexit 0\n");
    return text;
}

namespace {
Result<bool> captured_success(const Result<CommandOutput>& run) {
    if (!run) return run.error();
    return run->success;
}

// A bare "No such file or directory" would not tell the user which program is missing.
Result<bool> in_terminal(HostSystem& host, const std::string& program, const std::string& script) {
    auto run = host.run_status(program, {"sh", "-c", script});
    if (!run && run.error().code() == ENOENT) return CoreError::message(program + ": not found");
    return run;
}
}  // namespace

Result<bool> run_elevated(Elevation elevation, HostSystem& host, const std::string& script) {
    switch (elevation) {
        case Elevation::Sudo:
            return in_terminal(host, "sudo", script);
        case Elevation::Pkexec:
            return in_terminal(host, "pkexec", script);
        case Elevation::Osascript:
            return captured_success(
                host.run_output("osascript", {"-e", applescript_admin_line(script)}, std::nullopt));
        case Elevation::PowerShell:
            return captured_success(host.run_output(
                "powershell",
                {"-NoProfile", "-NonInteractive", "-Command", powershell_launcher_line},
                powershell_framed_script(script)));
    }
    return CoreError::message("unknown elevation method");
}

}  // namespace vorn::core
