/*
 * Accounts for the bytes going each way between page and terminal. Input is queued up to a limit
 * and handed on by drain; output is counted when sent and taken off when acknowledged, and a page
 * too far behind stops the reading until less than half the limit is outstanding.
 */
#include <algorithm>

#include "pty.h"

namespace vorn::pty {

using core::CoreError;
using core::Status;

Status InputQueue::push(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (closed_) return CoreError::message(std::string(closed_text));
    // All or nothing: a push that would pass the limit adds no byte, so a refused caller can send
    // the same bytes again.
    if (bytes_.size() - taken_ + bytes.size() > limit)
        return CoreError::message(std::string(input_refused_text));
    // What the terminal took is given back only now and then, so a steady stream of keys
    // does not move the whole queue each time.
    if (taken_ > 0 && taken_ >= bytes_.size() / 2) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
}

void InputQueue::drain(const std::function<std::size_t(std::span<const std::uint8_t>)>& take) {
    std::lock_guard lock(mutex_);
    if (taken_ == bytes_.size()) return;
    // take runs under the lock, so it must not call this queue again.
    taken_ +=
        std::min(take({bytes_.data() + taken_, bytes_.size() - taken_}), bytes_.size() - taken_);
    if (taken_ == bytes_.size()) {
        bytes_.clear();
        taken_ = 0;
    }
}

bool InputQueue::empty() const {
    std::lock_guard lock(mutex_);
    return taken_ == bytes_.size();
}

void InputQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    bytes_.clear();
    bytes_.shrink_to_fit();
    taken_ = 0;
}

Status QueuedWriter::write_all(std::span<const std::uint8_t> bytes) {
    VORN_TRY(queue_->push(bytes));
    // A refused push has returned by now, without a wake.
    wake_();
    return {};
}

void OutputCredit::sent(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    outstanding_ += bytes;
}

bool OutputCredit::may_read() {
    std::lock_guard lock(mutex_);
    if (!stopped_ && outstanding_ > limit) stopped_ = true;
    return !stopped_;
}

void OutputCredit::acknowledged(std::uint64_t bytes) {
    bool resume = false;
    {
        std::lock_guard lock(mutex_);
        outstanding_ -= std::min(bytes, outstanding_);
        if (stopped_ && outstanding_ < limit / 2) {
            stopped_ = false;
            resume = true;
        }
    }
    // Called after unlocking, so the callback may ask may_read without a deadlock.
    if (resume && wake_) wake_();
}

bool OutputCredit::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace vorn::pty
