#include "install_cli.h"

#include <cstdio>
#include <system_error>

#include "fs_util.h"
#include "path_text.h"
#include "program_file.h"
#include "system_host.h"
#include "text.h"

namespace vorn::app {

namespace {

core::CoreError os_error(const std::error_code& ec) {
    return core::CoreError::os(ec);
}

// The temporary name and the single rename mean a reader (the about command) finds either the
// old command or the new one, never a partial file. The bytes are on disk before the rename,
// so a crash never leaves an empty command under the real name; the temporary name is always
// the same, so one a crash left behind is emptied and used again.
core::Status replace_command(const fs::path& target, const std::string& bytes) {
    VORN_TRY(core::create_dirs(target.parent_path()));
    const fs::path temp =
        target.parent_path() /
        core::path_from_utf8("." + core::utf8_from_path(target.filename()) + ".new");
    VORN_TRY(core::write_synced_file(temp, bytes, fs::perms(0755)));
    // A failed rename (a running command on Windows) takes the temporary file with it.
    return core::move_into_place(temp, target);
}

core::Status add_to_user_path(core::HostSystem& host, const fs::path& tools) {
    auto run = host.run_output(
        "powershell", {"-NoProfile", "-NonInteractive", "-Command", user_path_script(tools)},
        std::nullopt);
    if (!run) return run.error();
    if (!run->success)
        return core::CoreError::message("could not add " + core::utf8_from_path(tools) +
                                        " to your PATH: " + core::trim(run->stderr_text));
    return {};
}

// A link of ours (to the command) is kept or made; anything else of that name is the user's
// and stays.
core::Status link_into_user_bin(const fs::path& home, const fs::path& command) {
    const fs::path link = user_bin_link(home);
    std::error_code ec;
    const auto status = fs::symlink_status(link, ec);
    if (!ec && fs::is_symlink(status)) {
        const fs::path points_to = fs::read_symlink(link, ec);
        if (!ec && points_to == command) return {};
    }
    if (!ec && fs::exists(status))
        return core::CoreError::message(
            "could not add " + core::utf8_from_path(command.parent_path()) +
            " to your PATH: " + core::utf8_from_path(link) + " is already there and is not vorn's");
    VORN_TRY(core::create_dirs(link.parent_path()));
    fs::create_symlink(command, link, ec);
    if (ec) return os_error(ec);
    return {};
}

}  // namespace

fs::path installed_cli_path(const fs::path& home, core::Os os) {
    return core::bin_dir(home) / (os == core::Os::Windows ? "vorn.exe" : "vorn");
}

fs::path sidecar_path(const fs::path& program, core::Os os) {
    return program.parent_path() / (os == core::Os::Windows ? "vorn-cli.exe" : "vorn-cli");
}

std::string user_path_script(const fs::path& tools) {
    return "$d = " + core::quote_powershell(core::utf8_from_path(tools)) +
           "; $p = [Environment]::GetEnvironmentVariable('Path', 'User'); if (-not (($p -split "
           "';') -contains $d)) { [Environment]::SetEnvironmentVariable('Path', ((@($p -split "
           "';') + $d) | Where-Object { $_ }) -join ';', 'User') }";
}

fs::path user_bin_link(const fs::path& home) {
    return core::user_command_link(home);
}

core::Result<CliInstallOutcome> install_cli(core::HostSystem& host, const fs::path& home,
                                            const fs::path& sidecar, core::Os os) {
    auto source = core::read_file(sidecar);
    if (!source) return CliInstallOutcome{CliInstall::NoSource, {}};
    const fs::path target = installed_cli_path(home, os);
    CliInstallOutcome outcome{CliInstall::AlreadyCurrent, target};
    auto installed = core::read_file(target);
    if (!installed || *installed != *source) {
        VORN_TRY(replace_command(target, *source));
        outcome.kind = CliInstall::Installed;
    }
    if (os == core::Os::Windows)
        VORN_TRY(add_to_user_path(host, target.parent_path()));
    else
        VORN_TRY(link_into_user_bin(home, target));
    return outcome;
}

std::string install_cli_report(core::HostSystem& host, const fs::path& home,
                               const fs::path& sidecar) {
    auto r = install_cli(host, home, sidecar);
    if (r) return {};
    return "vorn: could not install the vorn command: " + core::core_error_text(r.error()) + "\n";
}

void install_cli_command() {
    const auto home = core::home_dir();
    const auto program = running_program_file();
    if (!home || !program) return;
    core::SystemHost host;
    const std::string report = install_cli_report(host, *home, sidecar_path(*program));
    std::fputs(report.c_str(), stderr);
}

}  // namespace vorn::app
