/*
 * Turns an installed terminal and an optional remote command into a LaunchPlan, and carries such a
 * plan out. plan_terminal_launch builds the ssh command in two forms, separate words and one shell
 * line, and macos_plan or path_plan picks by application id the form and the leading options to
 * use. Planning writes nothing and starts nothing. run_launch_plan writes the files before it
 * starts the program, because the program may be given the path of one of them; the first failure
 * ends the run.
 */
#include "launch_plan.h"

#include <string_view>

#include "fs_util.h"
#include "text.h"

namespace vorn::pty {

namespace fs = std::filesystem;
using core::CoreError;
using core::Os;

namespace {

using Words = std::vector<std::string>;

Words join(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Applications that accept a command get it through their arguments. An id without a branch here
// falls through to the launcher script, which is opened like a document.
LaunchPlan macos_plan(const InstalledTerminal& app, const fs::path& config_dir,
                      const SshCommand& ssh) {
    const std::string& id = app.id;
    if (id == "kitty") return open_app_plan(app.path, {}, ssh.words);
    if (id == "ghostty" || id == "alacritty") return open_app_plan(app.path, {"-e"}, ssh.words);
    if (id == "wezterm") return open_app_plan(app.path, {"start", "--"}, ssh.words);
    if (id == "muxy") {
        // The bundle path comes from a searched folder and may hold any character.
        const std::string muxy = core::quote_for_shell((app.path / "Contents/MacOS/muxy").string());
        // `sh` parses this text, so it takes ssh.line, whose quoting keeps the remote command one
        // argument. `cut -f1` keeps the first tab-separated field of the reply: `P7<tab>name`
        // gives `P7`, which the new session is created in.
        return {{},
                "sh",
                {"-c", "m=" + muxy +
                           "; p=$(\"$m\" project add \"$HOME\" --reuse | cut -f1) && id=$(\"$m\" "
                           "session create \"$p\" -- " +
                           ssh.line + ") && \"$m\" session show \"$id\""}};
    }
    // The path is the same for every launch, so each one replaces the script of the one before.
    // `exec` lets ssh take the place of the shell.
    const fs::path script = config_dir / std::string(launcher_script);
    return {{{script, "#!/bin/sh\nexec " + ssh.line + "\n", true}},
            "open",
            {"-a", app.path.string(), script.string()}};
}

// Windows Terminal splits its command line at every ';', quoted or not, unless escaped.
Words escape_wt_separators(Words words) {
    // `a; b` becomes `a\; b`. Without the backslash the remote command would be cut at its first
    // ';'.
    for (std::string& w : words) {
        std::string out;
        for (char c : w) {
            if (c == ';') out += '\\';
            out += c;
        }
        w = std::move(out);
    }
    return words;
}

LaunchPlan path_plan(const InstalledTerminal& app, const SshCommand& ssh) {
    const std::string& id = app.id;
    Words args;
    // powershell and tilix take the whole command as a single argument, hence ssh.line; the others
    // get separate words. An id not named here, such as konsole, gets `-e` and the words.
    if (id == "cmd")
        args = join({"/k"}, ssh.words);
    else if (id == "powershell")
        args = {"-NoExit", "-Command", ssh.line};
    else if (id == "tilix")
        args = {"-e", ssh.line};
    else if (id == "windows-terminal")
        args = escape_wt_separators(ssh.words);
    else if (id == "kitty" || id == "foot")
        args = ssh.words;
    else if (id == "wezterm")
        args = join({"start", "--"}, ssh.words);
    else if (id == "gnome-terminal")
        args = join({"--"}, ssh.words);
    else if (id == "xfce4-terminal" || id == "terminator")
        args = join({"-x"}, ssh.words);
    else
        args = join({"-e"}, ssh.words);
    return {{}, app.path.string(), std::move(args)};
}

}  // namespace

SshCommand ssh_command(const std::optional<std::string>& remote) {
    // Given a command, ssh allocates no terminal unless told to, so only the form with a remote
    // command needs `-t`.
    if (!remote) return {{"ssh", "vorn"}, "ssh vorn"};
    // The remote commands holds no single quote; quoting keeps the line whole if one ever did.
    return {{"ssh", "-t", "vorn", *remote}, "ssh -t vorn " + core::quote_for_shell(*remote)};
}

LaunchPlan open_app_plan(const fs::path& bundle, const Words& extra, const Words& ssh_words) {
    // `-n` opens a new instance even if the application is running. What follows `--args` goes to
    // the application and not to `open`, so `extra` and the ssh words must come last.
    return {{}, "open", join(join({"-na", bundle.string(), "--args"}, extra), ssh_words)};
}

LaunchPlan plan_terminal_launch(const InstalledTerminal& app, const fs::path& config_dir,
                                const std::optional<std::string>& remote) {
    const SshCommand ssh = ssh_command(remote);
    if (app.os == Os::MacOs) return macos_plan(app, config_dir, ssh);
    return path_plan(app, ssh);
}

core::Status run_launch_plan(core::HostSystem& host, const LaunchPlan& plan) {
    for (const LaunchFile& file : plan.files) {
        VORN_TRY(core::create_dirs(file.path.parent_path()));
        const fs::perms mode = file.executable ? fs::perms(0755) : fs::perms(0644);
        auto written = core::atomic_replace(file.path, file.content, mode);
        if (written && file.executable) {
            std::error_code ec;
            // Adding only turns bits on and leaves the others as they are. `ec` is not looked at,
            // so a failure here does not stop the launch.
            fs::permissions(file.path, mode, fs::perm_options::add, ec);
        }
        if (!written)
            return CoreError::message("cannot write " + file.path.string() + ": " +
                                      written.error().text());
    }
    // Success means that the program was started; what the terminal or ssh does afterwards is not
    // reported here.
    auto started = host.start_detached(plan.program, plan.args);
    if (!started) return CoreError::message("cannot open the terminal: " + started.error().text());
    return {};
}

}  // namespace vorn::pty
