/*
 * Orders a session's last output and its exit between two threads: gate_ keeps a chunk and the
 * exit from crossing, while mutex_ and cv_ carry the news that the reader has drained.
 */
#include "session_end.h"

#include <algorithm>

namespace vorn::pty {

bool SessionEnd::forward(const std::function<bool(std::span<const std::uint8_t>)>& bytes,
                         OutputCredit& credit, std::span<const std::uint8_t> chunk) {
    std::lock_guard lock(gate_);
    if (exited_) return false;
    if (bytes(chunk)) credit.sent(chunk.size());
    return true;
}

void SessionEnd::drained() {
    {
        std::lock_guard lock(mutex_);
        drained_ = true;
    }
    cv_.notify_all();
}

void SessionEnd::finish(const std::function<void(std::optional<std::uint32_t>)>& exit,
                        const OutputCredit& credit, std::optional<std::uint32_t> code) {
    constexpr auto step = std::chrono::milliseconds(50);
    auto left = drain_wait;
    {
        std::unique_lock lock(mutex_);
        while (left.count() > 0) {
            if (cv_.wait_for(lock, std::min(step, left), [&] { return drained_; })) break;
            // Only time with the page keeping up is charged: ten waits of 50 ms use up the 500 ms.
            if (!credit.stopped()) left -= step;
        }
    }
    std::lock_guard lock(gate_);
    exited_ = true;
    exit(code);
}

}  // namespace vorn::pty
