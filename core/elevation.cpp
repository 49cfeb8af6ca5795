#include "elevation.h"

#include "text.h"

namespace vorn::core {

const char* const powershell_launcher_line =
    "try { $s = (New-Object IO.StreamReader([Console]::OpenStandardInput(), "
    "[Text.Encoding]::UTF8)).ReadToEnd(); $e = "
    "[Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($s)); $p = Start-Process "
    "powershell.exe -Verb RunAs -Wait -PassThru -ArgumentList "
    "'-NoProfile','-ExecutionPolicy','Bypass','-EncodedCommand',$e; exit $p.ExitCode } catch { "
    "Write-Error $_; exit 1 }";

std::string applescript_admin_line(std::string_view script) {
    const std::string command = "sh -c " + quote_for_shell(script);
    return "do shell script \"" + escape_applescript(command) + "\" with administrator privileges";
}

std::string powershell_framed_script(std::string_view script) {
    std::string text =
        "$ErrorActionPreference = 'Stop'\n"
        "trap { Write-Host \"vorn: $_\" -ForegroundColor Red; Read-Host 'Press Enter to close'; "
        "exit 1 }\n";
    text.append(script);
    text.append("\nexit 0\n");
    return text;
}

namespace {
Result<bool> captured_success(const Result<CommandOutput>& run) {
    if (!run) return run.error();
    return run->success;
}
}  // namespace

Result<bool> run_elevated(Elevation elevation, HostSystem& host, const std::string& script) {
    switch (elevation) {
        case Elevation::Sudo:
            return host.run_status("sudo", {"sh", "-c", script});
        case Elevation::Pkexec:
            return host.run_status("pkexec", {"sh", "-c", script});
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
