#pragma once
// A limit on the number of tasks (threads and processes) of one process, as a system short of
// tasks imposes it: a pids control group of its own that the process joins. Used from a forked
// child, so that the limit binds only the process under test.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorn::test {

class TaskLimit {
  public:
    TaskLimit() {
        for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            if (!std::filesystem::exists(std::filesystem::path(root) / "cgroup.procs")) continue;
            std::error_code ec;
            const auto dir =
                std::filesystem::path(root) /
                ("vorn-test-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
            if (std::filesystem::create_directory(dir, ec) &&
                std::filesystem::exists(dir / "pids.max")) {
                dir_ = dir;
                return;
            }
            std::filesystem::remove(dir, ec);
        }
    }
    ~TaskLimit() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove(dir_, ec);  // empty once its process ended
    }
    TaskLimit(const TaskLimit&) = delete;
    TaskLimit& operator=(const TaskLimit&) = delete;

    // Empty when the limit can be set here; else why not (no pids controller, not root).
    std::string why_unavailable() const {
        return dir_.empty() ? "no pids control group can be made here (needs root and the pids "
                              "controller)"
                            : "";
    }
    // Moves the calling process (all its threads) under the limit.
    bool join() const { return write("cgroup.procs", std::to_string(::getpid())); }
    bool set_max(long tasks) const { return write("pids.max", std::to_string(tasks)); }
    bool lift() const { return write("pids.max", "max"); }
    // Tasks under the limit now.
    long current() const {
        std::ifstream in(dir_ / "pids.current");
        long n = -1;
        in >> n;
        return n;
    }

  private:
    bool write(const char* name, const std::string& value) const {
        std::ofstream out(dir_ / name);
        out << value;
        out.flush();
        return static_cast<bool>(out);
    }

    static inline int next_ = 0;
    std::filesystem::path dir_;
};

}  // namespace vorn::test
