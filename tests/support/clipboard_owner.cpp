#include "clipboard_owner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "system_host.h"

namespace vorn::test {

ClipboardOwner::ClipboardOwner(const std::filesystem::path& file, const std::string& type) {
    const std::string f = file.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // xclip -i forks into the background; -quiet keeps it in the foreground, ours to stop.
    const char* quiet[] = {"xclip",      "-quiet", "-selection", "clipboard", "-t",
                           type.c_str(), "-i",     f.c_str(),    nullptr};
    if (::posix_spawnp(&pid_, "xclip", &actions, nullptr, const_cast<char* const*>(quiet),
                       environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Wait until the selection answers: by the clock, as each look costs a process start,
    // which a loaded machine makes slow.
    core::SystemHost host;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < end) {
        auto r = host.run_output("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"},
                                 std::nullopt);
        if (r && r->success && r->stdout_text.find(type) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ClipboardOwner::~ClipboardOwner() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace vorn::test
