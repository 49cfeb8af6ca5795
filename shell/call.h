#pragma once
// One page call as the command handlers see it, and the channel through which a command
// streams messages back to the page that created it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "json.h"

namespace vorn::shell {

class App;

// Byte messages larger than this are split into several messages.
inline constexpr std::size_t channel_chunk_limit = 16384;

namespace detail {
// Where a channel's messages go; the backend implements it. Thread-safe.
class ChannelSink {
  public:
    virtual ~ChannelSink() = default;
    // False when the page that made the channel is gone or reloaded.
    virtual bool send_bytes(std::uint32_t id, std::span<const std::uint8_t> bytes) = 0;
    virtual bool send_json(std::uint32_t id, const Json& message) = 0;
};
}  // namespace detail

// A page-made channel. Copyable and usable from any thread; messages arrive in send order.
class Channel {
  public:
    Channel() = default;
    Channel(std::shared_ptr<detail::ChannelSink> sink, std::uint32_t id)
        : sink_(std::move(sink)), id_(id) {}

    bool valid() const { return sink_ != nullptr; }
    std::uint32_t id() const { return id_; }
    // Raw bytes, delivered to the page as ArrayBuffers of at most channel_chunk_limit bytes.
    // False when the page is gone (nothing is delivered then).
    bool send_bytes(std::span<const std::uint8_t> bytes) const;
    // One JSON message, delivered to the page as the parsed value.
    bool send_json(const Json& message) const;

  private:
    std::shared_ptr<detail::ChannelSink> sink_;
    std::uint32_t id_ = 0;
};

namespace detail {
struct CallState {
    std::string command;
    Json args = Json::object();
    std::string window;  // the calling window's label
    App* app = nullptr;
    std::shared_ptr<ChannelSink> channels;
    // Receives the envelope {"ok":...} or {"err":"..."} once; called on any thread.
    std::function<void(Json envelope)> answer;
    std::atomic<bool> answered{false};
    std::atomic<bool> kept{false};
};
}  // namespace detail

// A page call. Copies share one answer: the first resolve or reject wins, later ones are
// ignored. Both may be called from any thread.
class Call {
  public:
    explicit Call(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

    const std::string& command() const { return state_->command; }
    const Json& args() const { return state_->args; }
    const std::string& window() const { return state_->window; }
    // The application; null only for calls made up by tests.
    App* app() const { return state_->app; }
    // The channel the page serialised as {"__vornChannel": id}.
    Channel channel(std::uint32_t id) const { return Channel(state_->channels, id); }

    void resolve(Json value) const;
    void reject(std::string text) const;
    bool answered() const { return state_->answered.load(); }
    // The body has handed the call on and it is answered later, from wherever it went; what
    // the body returns is then not the answer.
    void keep() const { state_->kept = true; }
    bool kept() const { return state_->kept.load(); }

  private:
    std::shared_ptr<detail::CallState> state_;
};

}  // namespace vorn::shell
