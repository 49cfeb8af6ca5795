#pragma once
// What the backend hands a page, in batches: answers to its calls, events, and the messages of
// its channels. The only writer of the batch format; the page interface reads it.
//
// A batch is JSON text, an array of elements in send order:
//   ["r", call id, envelope]        the answer {"ok":...} or {"err":"..."} to a call
//   ["e", event name, payload]      an event for the page's listeners of that name
//   ["c", channel id, "j", value]   a JSON message of a channel
//   ["c", channel id, "b", index]   bytes of a channel: base64 in the batch's chunk `index`
// and beside the text the chunks, numbered from 0 in each batch. Bytes go beside the text so
// that the page's JSON parser never walks over them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "json.h"

namespace vorn::shell {

// JSON text safe to place into a script: ASCII only, invalid UTF-8 replaced.
std::string script_json(const Json& value);

struct Batch {
    std::string text;
    std::vector<std::string> chunks;  // base64
};

// One element of a batch. Made on the sending thread, which thereby pays for writing the
// values as text (and the bytes as base64), not the thread that writes the batch.
class Delivery {
  public:
    static Delivery reply(std::uint64_t call, const Json& envelope);
    static Delivery event(const std::string& name, const Json& payload);
    static Delivery channel_json(std::uint32_t channel, const Json& message);
    static Delivery channel_bytes(std::uint32_t channel, std::span<const std::uint8_t> bytes);

    // About the characters it adds to a batch, text and chunk.
    std::size_t size() const { return size_; }

  private:
    friend Batch write_batch(std::vector<Delivery> items);
    enum class Kind { Reply, Event, ChannelJson, ChannelBytes };
    Delivery(Kind kind, std::uint64_t id, std::string name, std::string value);

    Kind kind_;
    std::uint64_t id_;   // the call's or the channel's
    std::string name_;   // an event's name, as JSON text
    std::string value_;  // the envelope, payload or message as JSON text; the bytes in base64
    std::size_t size_;
};

Batch write_batch(std::vector<Delivery> items);

}  // namespace vorn::shell
