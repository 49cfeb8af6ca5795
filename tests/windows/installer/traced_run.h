#pragma once
// A program run under the test as its debugger, so every process it starts is seen at its
// creation (the installed app ends at once under wine, too soon to be found any other way),
// in a job that ends whatever is left when the run is dropped.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vorn::test {

struct TracedProcess {
    DWORD id = 0;
    std::filesystem::path image;  // as the system names the program it runs
    bool ended = false;
    DWORD exit_code = 0;
};

class TracedRun {
  public:
    // Runs `program` with `args` (a command line's tail, quoted by the caller).
    TracedRun(const std::filesystem::path& program, const std::wstring& args);
    ~TracedRun();
    TracedRun(const TracedRun&) = delete;
    TracedRun& operator=(const TracedRun&) = delete;

    bool started() const { return !processes_.empty(); }
    // Follows the run until every process of it has ended (true) or `limit` has passed.
    bool follow(std::chrono::milliseconds limit);
    // The program first, then every process it or they started, in the order of their start.
    const std::vector<TracedProcess>& processes() const { return processes_; }

  private:
    HANDLE job_ = nullptr;
    std::vector<TracedProcess> processes_;
    std::set<DWORD> live_;
};

}  // namespace vorn::test
