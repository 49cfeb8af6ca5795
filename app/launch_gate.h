#pragma once
// Programs a terminal page starts on the laptop (the browser for a link, an external
// terminal): a server's output can make the page ask for them in a loop, so each window may
// start at most one a second. A user's clicks are never that fast.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "result.h"

namespace vorn::app {

// "wait a moment before opening another"
extern const char* const launch_too_soon_text;

class LaunchGate {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit LaunchGate(Clock clock = {});

    // Lets `window` start one program now, or refuses when it started one under a second ago.
    core::Status admit(const std::string& window);

  private:
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> last_;
};

// The app's one gate, shared by every kind of launch: terminal windows pass it, the main
// window's own pages are not limited.
core::Status admit_launch(const std::string& window);

}  // namespace vorn::app
