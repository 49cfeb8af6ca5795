#pragma once
// One update check or install at a time. A page that asks again while one runs, or twenty
// pages that ask at once, cost one job and one worker: a call of the kind that is running or
// waiting joins that job and gets its answer; a call of the other kind waits its turn. No
// waiting call holds a worker: the worker that runs the jobs answers them all.

#include <functional>
#include <memory>

#include "call.h"
#include "json.h"
#include "result.h"

namespace vorn::app {

class UpdateLane {
  public:
    enum class Kind { Check, Install };
    using Work = std::function<core::Result<shell::Json>()>;

    UpdateLane();

    // Answers `call` (which it keeps) with the result of `work`, or of the job of `kind`
    // already running or waiting, whose `work` then stands for this one's. Runs the jobs on
    // the calling thread when none runs yet; returns at once otherwise.
    void run(Kind kind, const shell::Call& call, Work work);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The app's one lane, for the update commands.
UpdateLane& update_lane();

}  // namespace vorn::app
