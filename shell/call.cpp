/*
 * Sends a command's output to the page: channel messages pass to the sink, and the atomic exchange
 * lets one answer through among all copies of a call.
 */
#include "call.h"

namespace vorn::shell {

bool Channel::send_bytes(std::span<const std::uint8_t> bytes) const {
    // A default-constructed channel has no sink and reports false.
    return sink_ && sink_->send_bytes(id_, bytes);
}

bool Channel::send_json(const Json& message) const {
    return sink_ && sink_->send_json(id_, message);
}

void Call::resolve(Json value) const {
    if (state_->answered.exchange(true)) return;
    if (state_->answer) state_->answer(Json{{"ok", std::move(value)}});
}

void Call::reject(std::string text) const {
    if (state_->answered.exchange(true)) return;
    if (state_->answer) state_->answer(Json{{"err", std::move(text)}});
}

}  // namespace vorn::shell
