#pragma once
// Work that must not pile up: jobs keyed by the window that asked for them, run one at a time
// by a single worker. A key holds at most one pending job. A job that arrives while its key
// has one pending (or running) is merged into it, or replaces the pending one, as the lane
// was made; with a quiet time, a job that arrives within that time after its key's last job
// ran is merged too. So a flood from one window costs one job at a time, never a thread or a
// program run per request.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "call.h"
#include "result.h"

namespace vorn::shell {

class KeyedLane {
  public:
    enum class Keep { First, Latest };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Starts the lane's worker with the given loop; an error when no worker can be had.
    using Starter = std::function<core::Status(std::function<void()>)>;

    struct Job {
        std::function<void()> run;  // on the lane's worker
        // The job will not run: merged into another (no error), or refused (the error text).
        std::function<void(const std::optional<std::string>& error)> skipped;
    };

    KeyedLane(Keep keep, std::chrono::milliseconds quiet, Clock clock = {});

    void submit(const std::string& key, Job job, const Starter& start);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// A job that answers `call`: null once `work` succeeded (or the job was merged into another),
// else the error's text.
KeyedLane::Job answering(const Call& call, std::function<core::Status()> work);

}  // namespace vorn::shell
