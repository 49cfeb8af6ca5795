#pragma once
// How a session's threads finish, on every platform: the exit message goes out after the last
// output, or at most drain_wait later when something (a grandchild) keeps the terminal open,
// and no output goes out after it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "pty.h"

namespace vorn::pty {

// A hang-up ends ssh and every well-behaved shell; a child that ignores it gets this long
// before it is ended outright.
inline constexpr std::chrono::milliseconds hangup_grace{2000};
// The exit message waits this long for the last output after the child ended.
inline constexpr std::chrono::milliseconds drain_wait{500};

class SessionEnd {
  public:
    // Sends the reader's chunk, unless the exit has gone out: false then, and the reader stops.
    // Output nobody receives is not counted against the page.
    bool forward(const std::function<bool(std::span<const std::uint8_t>)>& bytes,
                 OutputCredit& credit, std::span<const std::uint8_t> chunk);
    // The reader has sent all there was.
    void drained();
    // Sends the exit message once the reader has drained, or after drain_wait of the time the
    // page lets output flow (a page that is behind stops the clock).
    void finish(const std::function<void(std::optional<std::uint32_t>)>& exit,
                const OutputCredit& credit, std::optional<std::uint32_t> code);

  private:
    std::mutex gate_;
    bool exited_ = false;  // guarded by gate_
    std::mutex mutex_;
    std::condition_variable cv_;
    bool drained_ = false;  // guarded by mutex_
};

}  // namespace vorn::pty
