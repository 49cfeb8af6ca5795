#include "runners.h"

#include <cstdio>

#include "folders.h"
#include "system_host.h"
#include "text_sink.h"

#if __has_include("remote_shell.h")
#include "remote_shell.h"
#define VORN_HAVE_REMOTE_SHELL 1
#endif

namespace vorn::cli {

namespace {

void print_error(const std::string& text) {
    const std::string line = "vorn: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

core::Status print_sent_paths(const std::string& paths) {
    core::StdoutSink out;
    return out.write(paths + "\n(copied)\n");
}

int run_open_command(const std::optional<std::string>& name) {
    core::Args args;
    if (!name) {
        args = {"vorn", "ls -1 ~/Code"};
    } else {
#ifdef VORN_HAVE_REMOTE_SHELL
        const auto line = core::remote_project_shell(*name);
#else
        const std::optional<std::string> line;
#endif
        if (!line) {
            print_error(*name + " is not a project name");
            return 2;
        }
        args = {"-t", "vorn", *line};
    }
    // ssh gets this console, so the user talks to the server directly.
    core::SystemHost host;
    auto ended = host.run_status("ssh", args);
    if (!ended) {
        print_error("cannot run ssh: " + ended.error().text() +
                    "; connect this laptop first with vorn laptop connect");
        return 1;
    }
    return *ended ? 0 : 1;
}

int run_laptop_command(const LaptopCommand& command) {
    const auto home = core::home_dir();
    if (!home) {
        print_error("the home directory is not set (HOME, or USERPROFILE on Windows)");
        return 2;
    }
    core::ensure_bin_on_path(*home);
    (void)command;
    print_error("this command is not available yet");
    return 1;
}

}  // namespace vorn::cli
