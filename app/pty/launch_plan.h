#pragma once
// How each external terminal application is told to run `ssh` to the server: files to write
// first, then one program with its arguments. A plan is data; run_launch_plan carries it out.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "external_terminals.h"
#include "host.h"
#include "result.h"

namespace vorn::pty {

struct LaunchFile {
    std::filesystem::path path;
    std::string content;
    bool executable = false;
};

struct LaunchPlan {
    std::vector<LaunchFile> files;
    std::string program;
    std::vector<std::string> args;
};

// `ssh vorn`, or `ssh -t vorn C`: as words, and as one line for a shell.
struct SshCommand {
    std::vector<std::string> words;
    std::string line;
};

inline constexpr std::string_view launcher_script = "ssh-vorn.command";

SshCommand ssh_command(const std::optional<std::string>& remote);
LaunchPlan open_app_plan(const std::filesystem::path& bundle, const std::vector<std::string>& extra,
                         const std::vector<std::string>& ssh_words);
LaunchPlan plan_terminal_launch(const InstalledTerminal& app,
                                const std::filesystem::path& config_dir,
                                const std::optional<std::string>& remote);
// Writes the files ("cannot write {path}: {error}"), then starts the program without waiting
// ("cannot open the terminal: {error}").
core::Status run_launch_plan(core::HostSystem& host, const LaunchPlan& plan);

}  // namespace vorn::pty
