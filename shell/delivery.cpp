/*
 * Values become finished text in two steps. The static makers of Delivery serialise their
 * arguments at once, as compact JSON or base64, and keep an estimate of the length; write_batch
 * later only joins those pieces, in the order given, and moves the base64 strings into the chunk
 * list. No JSON is written in the second step.
 */
#include "delivery.h"

namespace vorn::shell {

namespace {

std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Whole groups of four, filled with '=' beforehand: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters, and the places the last group leaves unwritten are its padding.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        o[0] = digits[v >> 18];
        o[1] = digits[v >> 12 & 63];
        o[2] = digits[v >> 6 & 63];
        o[3] = digits[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // A single byte 0x66 becomes 0x660000, whose top two digits are 25 and 32, "Zg"; the two
        // '=' stay.
        const std::uint32_t v = bytes[i] << 16 | (rest > 1 ? bytes[i + 1] << 8 : 0);
        o[0] = digits[v >> 18];
        o[1] = digits[v >> 12 & 63];
        if (rest > 1) o[2] = digits[v >> 6 & 63];
    }
    return out;
}

}  // namespace

std::string script_json(const Json& value) {
    // With the replace handler a bad byte becomes an escaped U+FFFD; the default handler would
    // throw here.
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

Delivery::Delivery(Kind kind, std::uint64_t id, std::string name, std::string value)
    : kind_(kind), id_(id), name_(std::move(name)), value_(std::move(value)) {
    // The element's text as written below, but for a chunk's index, and its chunk.
    size_ = 10 + std::to_string(id_).size() + name_.size() + value_.size();
}

Delivery Delivery::reply(std::uint64_t call, const Json& envelope) {
    return {Kind::Reply, call, "", script_json(envelope)};
}

Delivery Delivery::event(const std::string& name, const Json& payload) {
    // The name is serialised too, so quotes in it cannot end the element's string early.
    return {Kind::Event, 0, script_json(name), script_json(payload)};
}

Delivery Delivery::channel_json(std::uint32_t channel, const Json& message) {
    return {Kind::ChannelJson, channel, "", script_json(message)};
}

Delivery Delivery::channel_bytes(std::uint32_t channel, std::span<const std::uint8_t> bytes) {
    return {Kind::ChannelBytes, channel, "", base64(bytes)};
}

Batch write_batch(std::vector<Delivery> items) {
    Batch batch;
    std::size_t size = 2;
    for (const Delivery& d : items) size += d.size_ + 8;
    batch.text.reserve(size);
    batch.text += '[';
    for (Delivery& d : items) {
        if (batch.text.size() > 1) batch.text += ',';
        switch (d.kind_) {
            case Delivery::Kind::Reply:
                batch.text += "[\"r\"," + std::to_string(d.id_) + ',' + d.value_;
                break;
            case Delivery::Kind::Event:
                batch.text += "[\"e\"," + d.name_ + ',' + d.value_;
                break;
            case Delivery::Kind::ChannelJson:
                batch.text += "[\"c\"," + std::to_string(d.id_) + ",\"j\"," + d.value_;
                break;
            case Delivery::Kind::ChannelBytes:
                // The index is taken before the push, so the first bytes of a batch get 0 and
                // match their place in the list.
                batch.text += "[\"c\"," + std::to_string(d.id_) + ",\"b\"," +
                              std::to_string(batch.chunks.size());
                batch.chunks.push_back(std::move(d.value_));
                break;
        }
        batch.text += ']';
    }
    batch.text += ']';
    return batch;
}

}  // namespace vorn::shell
