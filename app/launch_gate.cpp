/*
 * Remembers when each window last got a launch through, under a mutex, and refuses another within
 * a second; only windows whose name starts with "terminal-" reach the shared gate.
 */
#include "launch_gate.h"

namespace vorn::app {

const char* const launch_too_soon_text = "wait a moment before opening another";

LaunchGate::LaunchGate(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

core::Status LaunchGate::admit(const std::string& window) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    auto [it, first] = last_.try_emplace(window, now);
    if (!first) {
        // After an admission at 0 ms, 999 ms is refused and 1000 ms passes.
        if (now - it->second < std::chrono::seconds(1))
            return core::CoreError::message(launch_too_soon_text);
        it->second = now;
    }
    return {};
}

core::Status admit_launch(const std::string& window) {
    static LaunchGate gate;
    if (!window.starts_with("terminal-")) return {};
    return gate.admit(window);
}

}  // namespace vorn::app
