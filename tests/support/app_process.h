#pragma once
// A process under test: started with its own environment changes, standard error kept in a
// file, killed and reaped when the test ends however it ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::test {

class AppProcess {
  public:
    struct Options {
        std::vector<std::string> args;  // after the program
        // NAME=value to set, or NAME alone to remove, applied over this process's environment.
        std::vector<std::string> env;
        std::filesystem::path stderr_file;  // empty: inherit
        std::filesystem::path stdout_file;  // empty: inherit
    };

    AppProcess(std::filesystem::path program, Options options);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status (128+N for death by signal N), or none when still running after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    std::string stderr_text() const;

  private:
    std::filesystem::path stderr_file_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The built app.
std::filesystem::path app_binary();

// Polls `pred` every 50 ms until it holds or `limit` passes.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vorn::test
