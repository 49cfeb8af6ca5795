/*
 * Queues deliveries under one mutex and hands them to the transport from callbacks posted to the
 * UI queue. Each push names a load, and one that differs from the current load is refused.
 * PageChannels keeps the load it was made with, so its sends fail once the outbox moves to
 * another.
 */
#include "outbox.h"

#include <algorithm>
#include <vector>

namespace vorn::shell {

bool Outbox::push(std::uint64_t load, Delivery delivery) {
    std::lock_guard lock(mutex_);
    if (closed_ || load != load_) return false;
    queue_.push_back(std::move(delivery));
    // One posted flush serves the whole queue, so a burst of pushes posts once; the flag clears
    // when flush finds or leaves the queue empty.
    if (!flush_posted_) {
        flush_posted_ = true;
        ui_->post([self = shared_from_this()] { self->flush(); });
    }
    return true;
}

void Outbox::emit(const std::string& event, const Json& payload) {
    push(load(), Delivery::event(event, payload));
}

std::uint64_t Outbox::load() const {
    std::lock_guard lock(mutex_);
    return load_;
}

void Outbox::set_load(std::uint64_t load) {
    std::lock_guard lock(mutex_);
    load_ = load;
    queue_.clear();
}

void Outbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

void Outbox::flush() {
    std::vector<Delivery> taken;
    std::uint64_t load = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || queue_.empty()) {
            flush_posted_ = false;
            return;
        }
        load = load_;
        std::size_t size = 0;
        // The first delivery is taken whatever its size, or one over the limit would never leave
        // the queue.
        while (!queue_.empty() &&
               (taken.empty() || size + queue_.front().size() <= batch_size_limit)) {
            size += queue_.front().size();
            taken.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        if (queue_.empty())
            flush_posted_ = false;
        else
            ui_->post([self = shared_from_this()] { self->flush(); });
    }
    // Called without the lock, which is not recursive, so the transport may push again.
    transport_(load, write_batch(std::move(taken)));
}

bool PageChannels::send_bytes(std::uint32_t id, std::span<const std::uint8_t> bytes) {
    std::size_t offset = 0;
    // The body runs before the test, so an empty span still sends one empty chunk.
    do {
        const std::size_t n = std::min(channel_chunk_limit, bytes.size() - offset);
        if (!outbox_->push(load_, Delivery::channel_bytes(id, bytes.subspan(offset, n))))
            return false;
        offset += n;
    } while (offset < bytes.size());
    return true;
}

bool PageChannels::send_json(std::uint32_t id, const Json& message) {
    return outbox_->push(load_, Delivery::channel_json(id, message));
}

}  // namespace vorn::shell
