#pragma once
// Runs a piece of a test as root inside a mount namespace of its own, with chosen system
// folders covered by overlays whose writable layers are folders of the test: what the code
// writes there lands in the test's folders, and the machine's own folders stay untouched.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorn::test {

inline constexpr int kNoNamespace = 77;

class OverlaidFolders {
  public:
    // `scratch` holds one layer per target; nothing is mounted until run().
    OverlaidFolders(std::filesystem::path scratch, std::vector<std::filesystem::path> targets)
        : scratch_(std::move(scratch)), targets_(std::move(targets)) {
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            std::filesystem::create_directories(upper(i));
            std::filesystem::create_directories(layer(i) / "work");
        }
    }

    // What was written over the i-th target.
    std::filesystem::path upper(std::size_t i) const { return layer(i) / "upper"; }

    // Runs `body` in a forked child in the new namespace and returns its exit status, or
    // kNoNamespace when the namespace or an overlay cannot be made (not root).
    int run(const std::function<int()>& body) const {
        const pid_t pid = ::fork();
        if (pid < 0) return kNoNamespace;
        if (pid == 0) {
            if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(kNoNamespace);
            for (std::size_t i = 0; i < targets_.size(); ++i) {
                const std::string options = "lowerdir=" + targets_[i].string() +
                                            ",upperdir=" + upper(i).string() +
                                            ",workdir=" + (layer(i) / "work").string();
                if (::mount("overlay", targets_[i].c_str(), "overlay", 0, options.c_str()) != 0) {
                    ::_exit(kNoNamespace);
                }
            }
            // _exit: the child must not run the test program's exit handlers or destructors.
            ::_exit(body());
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return kNoNamespace;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    std::filesystem::path layer(std::size_t i) const {
        return scratch_ / ("layer" + std::to_string(i));
    }

    std::filesystem::path scratch_;
    std::vector<std::filesystem::path> targets_;
};

}  // namespace vorn::test
