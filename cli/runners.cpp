/*
 * Turns a parsed command into calls on the core and the result into an exit status: 0 for success,
 * 1 when the work failed, 2 when the input or the environment does not let it start.
 * run_laptop_command finds the home folder first, then gives one host and one standard output sink
 * to the branch that matches the command. Those branches end in finish, which maps a core Status
 * to the exit number and prints the error. The open and licenses commands need no home folder and
 * run on their own.
 */
#include "runners.h"

#include <cerrno>
#include <cstdio>

#include "connect_flow.h"
#include "connection_status.h"
#include "disconnect_flow.h"
#include "folders.h"
#include "fs_util.h"
#include "laptop_config.h"
#include "licenses.h"
#include "macos_shots.h"
#include "path_text.h"
#include "remote_shell.h"
#include "share_send.h"
#include "share_sessions.h"
#include "share_settings.h"
#include "sync_rules.h"
#include "system_host.h"
#include "text_sink.h"
#include "uninstall.h"

namespace vorn::cli {

namespace {

// The platform values this build passes to the core.
constexpr core::Os cli_os = core::build_os();
// Chosen at compile time. A platform that is neither Windows nor macOS falls through to sudo.
constexpr core::Elevation cli_elevation =
    cli_os == core::Os::Windows
        ? core::Elevation::PowerShell
        : (cli_os == core::Os::MacOs ? core::Elevation::Osascript : core::Elevation::Sudo);

// The line is built whole and written by length, so prefix, text and newline go out in one call
// and a zero byte in the text would not cut it short.
void print_error(const std::string& text) {
    const std::string line = "vorn: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// A Status tests true when it holds no error, the reverse of the exit number, where 0 means
// success.
int finish(const core::Status& status) {
    if (status) return 0;
    print_error(core::core_error_text(status.error()));
    return 1;
}

int run_connect(core::HostSystem& host, const std::filesystem::path& home, const Connect& c,
                core::TextSink& out) {
    // Stays in use when --code-dir is absent; a given value replaces it below.
    std::filesystem::path code_dir = core::default_code_dir(home);
    if (c.code_dir) {
        // An empty path would sync the current folder; a relative one would mean another
        // folder to every later run started elsewhere.
        if (c.code_dir->empty()) {
            print_error("--code-dir is empty; pass a folder");
            return 2;
        }
        code_dir = core::normal_absolute(core::path_from_utf8(*c.code_dir));
    }
    return finish(core::connect_laptop(
        host, {c.server, code_dir, home, c.force, cli_os, cli_elevation}, out));
}

core::Status run_sync(core::HostSystem& host, const std::filesystem::path& home,
                      core::TextSink& out) {
    // The record names the code folder. Without it there is nothing to apply the rules to, so the
    // load error is the result.
    auto record = core::load_laptop_config(home);
    if (!record) return record.error();
    VORN_TRY(core::apply_sync_rules(host, core::config_dir(home), record->code_dir, out));
    return core::setup_sharing(host, home, out);
}

core::Status run_status(core::HostSystem& host, const std::filesystem::path& home,
                        core::TextSink& out) {
    auto report = core::laptop_status(host, home, cli_os);
    if (!report) return report.error();
    return out.write(*report);
}

// The final std::get takes whatever the branches above did not, so a new alternative of
// ShareCommand needs its own branch before it; otherwise std::get throws.
core::Status run_share(core::HostSystem& host, const std::filesystem::path& home,
                       const ShareCommand& command, core::TextSink& out) {
    if (std::holds_alternative<ShareOn>(command)) return core::set_sharing(host, home, true, out);
    if (std::holds_alternative<ShareOff>(command)) return core::set_sharing(host, home, false, out);
    if (const auto* keep = std::get_if<ShareKeep>(&command))
        return core::set_share_keep_days(host, home, keep->days, out);
    if (std::holds_alternative<ShareMacos>(command)) {
        VORN_TRY(core::set_screenshot_folder(host, home));
        return out.write("macOS now saves screenshots into ~/vorn-share.\n");
    }
    const auto& send = std::get<ShareSend>(command);
    // The empty string is only a start value: each branch below overwrites it with its own result
    // or error.
    core::Result<std::string> paths = std::string();
    // No file arguments means the clipboard is what gets sent.
    if (send.files.empty()) {
        paths = core::send_clipboard_to_share(host, home, cli_os);
    } else {
        std::vector<std::filesystem::path> files;
        for (const auto& f : send.files) files.push_back(core::path_from_utf8(f));
        paths = core::send_files_to_share(host, home, cli_os, files);
    }
    // Checked before printing, so "(copied)" appears only after a send that worked.
    if (!paths) return paths.error();
    return print_sent_paths(*paths);
}

}  // namespace

core::Status print_sent_paths(const std::string& paths) {
    core::StdoutSink out;
    return out.write(paths + "\n(copied)\n");
}

int run_licenses_command() {
    auto text = license_texts();
    if (!text) return finish(text.error());
    core::StdoutSink out;
    // Kept in a variable because the error code decides the exit status before finish would report
    // it.
    const auto written = out.write(*text);
    // A pager or `head` that has read enough closes the pipe: the reader's choice, no error.
    if (!written && written.error().code() == EPIPE) return 0;
    return finish(written);
}

// A name is turned into a remote command line first; a name that yields none ends with status 2
// before ssh starts. The project shell is interactive, so it gets -t for a terminal, while the
// plain listing needs none.
int run_open_command(const std::optional<std::string>& name) {
    core::Args args;
    if (!name) {
        args = {"vorn", "ls -1 ~/Code"};
    } else {
        const auto line = core::remote_project_shell(*name);
        if (!line) {
            print_error(*name + " is not a project name");
            return 2;
        }
        args = {"-t", "vorn", *line};
    }
    // ssh gets this console, so the user talks to the server directly.
    core::SystemHost host;
    // Two layers of result: an error means ssh could not be run at all, while a false value means
    // it ran and ended without success, which gives status 1 with no message added here.
    auto ended = host.run_status("ssh", args);
    if (!ended) {
        print_error("cannot run ssh: " + ended.error().text() +
                    "; connect this laptop first with vorn laptop connect");
        return 1;
    }
    return *ended ? 0 : 1;
}

int run_laptop_command(const LaptopCommand& command) {
    const auto home = core::home_folder();
    if (!home) {
        print_error(home.error().text() + " (HOME, or USERPROFILE on Windows)");
        return 2;
    }
    // Comes before the branches because they start programs by bare name.
    core::ensure_bin_on_path(*home);
    core::SystemHost host;
    core::StdoutSink out;
    if (const auto* connect = std::get_if<Connect>(&command))
        return run_connect(host, *home, *connect, out);
    if (std::holds_alternative<Sync>(command)) return finish(run_sync(host, *home, out));
    if (std::holds_alternative<StatusReport>(command)) return finish(run_status(host, *home, out));
    if (std::holds_alternative<Disconnect>(command)) {
        return finish(core::disconnect_laptop(host, *home, cli_os, cli_elevation, out));
    }
    if (std::holds_alternative<Uninstall>(command)) {
        return finish(uninstall_laptop(host, *home, cli_os, cli_elevation, out));
    }
    // Share commands are the one alternative left here; a new kind of LaptopCommand must be tested
    // above this line, or std::get throws.
    return finish(run_share(host, *home, std::get<ShareCommand>(command), out));
}

}  // namespace vorn::cli
