#pragma once
// Installs the command-line program the app carries beside its own program file as the user's
// `vorn` command, and keeps the tools folder reachable from the user's consoles.

#include <filesystem>
#include <string>

#include "folders.h"
#include "host.h"
#include "result.h"

namespace vorn::app {

namespace fs = std::filesystem;

enum class CliInstall { NoSource, AlreadyCurrent, Installed };

struct CliInstallOutcome {
    CliInstall kind = CliInstall::NoSource;
    fs::path path;  // the installed command, unless NoSource
};

// The tools folder joined with "vorn.exe" on Windows, "vorn" elsewhere.
fs::path installed_cli_path(const fs::path& home, core::Os os = core::build_os());

// The sidecar's file name beside the app's program: "vorn-cli.exe" on Windows, else "vorn-cli".
fs::path sidecar_path(const fs::path& program, core::Os os = core::build_os());

// The one-line PowerShell script that adds `tools` to the user's stored Path.
std::string user_path_script(const fs::path& tools);

// Where a Linux or macOS user's login profile looks for programs: ~/.local/bin/vorn.
fs::path user_bin_link(const fs::path& home);

// Copies the sidecar over the installed command when their bytes differ (through a temporary
// file and one rename, mode 0755), then makes the command reachable: on Windows the tools
// folder goes on the stored user Path; elsewhere ~/.local/bin/vorn links to the command.
core::Result<CliInstallOutcome> install_cli(core::HostSystem& host, const fs::path& home,
                                            const fs::path& sidecar,
                                            core::Os os = core::build_os());

// What the command-installer thread prints for one install_cli: nothing, or the one line
// of its failure.
std::string install_cli_report(core::HostSystem& host, const fs::path& home,
                               const fs::path& sidecar);
// The command-installer thread's body: quiet unless something fails, then one line on
// standard error.
void install_cli_command();

}  // namespace vorn::app
