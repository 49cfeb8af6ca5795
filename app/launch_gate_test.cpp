/*
 * Drives one gate through a table of launches from two windows, setting a fake clock before each
 * and comparing the answer with the expected one. The gate's state carries over from step to step,
 * so the order of the rows matters.
 */
#include "launch_gate.h"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(LaunchGate, EachWindowStartsAtMostOneProgramASecond) {
    struct Step {
        const char* window;
        std::chrono::milliseconds at;  // on the gate's clock
        bool admitted;
    } steps[] = {
        {"terminal-1", 0ms, true},
        {"terminal-1", 0ms, false},
        {"terminal-1", 999ms, false},
        {"terminal-2", 999ms, true},
        {"terminal-1", 1000ms, true},
        {"terminal-2", 1500ms, false},
        {"terminal-2", 2000ms, true},
        // A refused one does not push the next second further out.
        {"terminal-1", 1999ms, false},
        {"terminal-1", 2000ms, true},
        {"terminal-1", 60000ms, true},
    };
    Clock::time_point now{};
    // The lambda reads now by reference, so assigning it in the loop moves the gate's time without
    // any sleeping.
    LaunchGate gate([&] { return now; });
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.window) + " at " + std::to_string(s.at.count()) + " ms");
        now = Clock::time_point{} + s.at;
        const core::Status r = gate.admit(s.window);
        EXPECT_EQ(r.ok(), s.admitted);
        if (!r.ok()) {
            EXPECT_EQ(r.error().text(), "wait a moment before opening another");
        }
    }
}

}  // namespace
}  // namespace vorn::app
