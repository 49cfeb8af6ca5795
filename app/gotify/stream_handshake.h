#pragma once
// What the two halves of StreamConnection share: one attempt at connecting and the opening
// handshake, which each half makes with its platform's client, and the texts its outcomes
// end with, so that the status line reads the same on every system.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "stream_address.h"
#include "stream_connection.h"

namespace vorn::app {

// An open stream, or the Location of a 3xx answer.
struct StreamAttempt {
    std::unique_ptr<StreamConnection> connection;
    std::optional<std::string> redirect;
};

// Connects to `address` (ws or wss) and makes the opening handshake, all by `deadline`; an
// answer other than the upgrade goes through declined_handshake. The platform's half.
core::Result<StreamAttempt> attempt_stream(const WsAddress& address, const std::string& token,
                                           std::chrono::steady_clock::time_point deadline,
                                           std::chrono::milliseconds idle_limit,
                                           const StreamClock& now);

// A handshake answered without the upgrade: 401 is the token's refusal, a 3xx with a Location
// a redirect, anything else a refusal naming the status.
core::Result<StreamAttempt> declined_handshake(unsigned status, std::string_view reason,
                                               const std::optional<std::string>& location);

core::CoreError handshake_timeout();

// An open stream on which nothing came for `idle_limit`: "the server sent nothing for 120 s".
std::string idle_failure(std::chrono::milliseconds idle_limit);

// How often WinHTTP is asked to send its keep-alive frames on a stream with `idle_limit`: at
// half of it, as the Linux side pings, but no more often than WinHTTP allows (every 15 s).
std::chrono::milliseconds keepalive_interval(std::chrono::milliseconds idle_limit);

inline constexpr std::string_view message_too_big = "the server sent a message over 1 MiB";

}  // namespace vorn::app
