#include "clipboard_owner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "system_host.h"

namespace vorn::test {

namespace {

// xclip -i forks into the background; -quiet keeps it in the foreground, ours to stop.
pid_t start_owner(const std::string& file, const std::string& type) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* quiet[] = {"xclip",      "-quiet", "-selection", "clipboard", "-t",
                           type.c_str(), "-i",     file.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char* const*>(quiet),
                       environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

ClipboardOwner::ClipboardOwner(const std::filesystem::path& file, const std::string& type) {
    const std::string f = file.string();
    pid_ = start_owner(f, type);
    // Wait until the selection answers: by the clock, as each look costs a process start,
    // which a loaded machine makes slow. An owner that gave up (an X server still coming up
    // under load) is started again rather than waited for in vain.
    core::SystemHost host;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < end) {
        auto r = host.run_output("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"},
                                 std::nullopt);
        ready = r && r->success && r->stdout_text.find(type) != std::string::npos;
        if (ready) break;
        if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = start_owner(f, type);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) ADD_FAILURE() << "xclip never came to hold the clipboard as " << type;
}

ClipboardOwner::~ClipboardOwner() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace vorn::test
