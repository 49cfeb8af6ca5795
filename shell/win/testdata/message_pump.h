#pragma once
// The tests' stand-in for the app's message loop: messages are handled on the test's thread
// until a condition holds or a deadline passes.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace vorn::test {

inline void pump_messages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// True once `done` holds; false when `limit` passed first.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pump_messages();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// Empty when wine has the prefix's display (wine-run --boot starts one), else why not.
inline std::string display_missing() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return {};
    return "no X display for wine (wine-run --boot starts Xvfb; Debian package xvfb)";
}

}  // namespace vorn::test
