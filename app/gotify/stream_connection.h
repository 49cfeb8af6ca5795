#pragma once
// One WebSocket connection to a Gotify stream: Boost.Beast over OpenSSL on Linux, WinHTTP
// over Schannel on Windows, TLS with the system's trust store and the host name checked. Used
// from one thread; on Windows close() may also come from another and ends a waiting next().

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "result.h"
#include "stream_address.h"

namespace vorn::app {

// The clock the idle limit is measured on (on Linux); tests put one of their own here.
using StreamClock = std::function<std::chrono::steady_clock::time_point()>;

class StreamConnection {
  public:
    // A message larger than this ends the connection: it would hold the only listener thread
    // and its memory for nothing a notification can show.
    static constexpr std::size_t max_message = 1 << 20;

    // Connects and completes the opening handshake, following at most 3 redirects, all
    // within `limit`. A 401 answer is "the client token was refused". Once open, `idle_limit`
    // is how a dead peer is told from a quiet one. On Linux a stream on which no frame at all
    // (message, ping or pong) arrives for that long fails, as `now` tells the time; a ping
    // goes out halfway through, so a live server that is merely quiet answers it and stays.
    // On Windows no control frame reaches us and WinHTTP has no call that sends a ping:
    // WinHTTP sends keep-alive frames of its own at half the limit (15 s at the least), a
    // quiet stream stays open however long, and a dead peer ends it as a failed read once
    // TCP gives up on one of those frames; `now` is not used there.
    static core::Result<std::unique_ptr<StreamConnection>> open(
        const WsAddress& address, const std::string& token, std::chrono::milliseconds limit,
        std::chrono::milliseconds idle_limit, StreamClock now = std::chrono::steady_clock::now);
    virtual ~StreamConnection() = default;

    struct Event {
        enum class Kind { Text, Nothing, Closed, Failed } kind = Kind::Nothing;
        std::string text;  // the message (Text) or the client's error text (Failed)
    };
    // Waits up to `slice` for the next text message; binary messages and control frames are
    // dealt with inside (pings answered, the keep-alive sent).
    virtual Event next(std::chrono::milliseconds slice) = 0;
    // A close frame without a status code, waited for up to about a second; errors ignored.
    virtual void close() = 0;
};

}  // namespace vorn::app
