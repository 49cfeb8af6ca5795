#pragma once
// The messages on their way to one window's page: answers, channel messages and events, in
// send order, each for the page of one load count (a reloaded page gets nothing meant for the
// page before it). Batched and handed to the backend's transport from the UI queue.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "call.h"
#include "delivery.h"
#include "json.h"
#include "ui_queue.h"

namespace vorn::shell {

// One batch carries at most about this much, so the loop keeps its turns under a flood.
inline constexpr std::size_t batch_size_limit = 1024 * 1024;

// Thread-safe.
class Outbox : public std::enable_shared_from_this<Outbox> {
  public:
    // Hands a batch to the page, on the UI thread; never called once the outbox is closed.
    using Transport = std::function<void(std::uint64_t load, Batch batch)>;

    Outbox(std::shared_ptr<UiQueue> ui, Transport transport)
        : ui_(std::move(ui)), transport_(std::move(transport)) {}

    // False when the page of `load` is not the one shown (reloaded, closed).
    bool push(std::uint64_t load, Delivery delivery);
    // An event for the page shown now.
    void emit(const std::string& event, const Json& payload);
    std::uint64_t load() const;
    // A new page was committed: messages for the old one are dropped.
    void set_load(std::uint64_t load);
    // The window is gone.
    void close();

  private:
    void flush();  // UI thread

    std::shared_ptr<UiQueue> ui_;
    Transport transport_;
    mutable std::mutex mutex_;
    std::deque<Delivery> queue_;
    std::uint64_t load_ = 0;
    bool closed_ = false;
    bool flush_posted_ = false;
};

// A page's channels: messages go to the outbox of its window, for the page that made them.
class PageChannels : public detail::ChannelSink {
  public:
    PageChannels(std::shared_ptr<Outbox> outbox, std::uint64_t load)
        : outbox_(std::move(outbox)), load_(load) {}
    bool send_bytes(std::uint32_t id, std::span<const std::uint8_t> bytes) override;
    bool send_json(std::uint32_t id, const Json& message) override;

  private:
    std::shared_ptr<Outbox> outbox_;
    std::uint64_t load_;
};

}  // namespace vorn::shell
