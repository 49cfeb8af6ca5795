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

// The clock the idle limit is measured on; tests put one of their own here.
using StreamClock = std::function<std::chrono::steady_clock::time_point()>;

class StreamConnection {
  public:
    // A message larger than this ends the connection: it would hold the only listener thread
    // and its memory for nothing a notification can show.
    static constexpr std::size_t max_message = 1 << 20;

    // Connects and completes the opening handshake, following at most 3 redirects, all
    // within `limit`. A 401 answer is "the client token was refused". Once open, a stream
    // on which nothing arrives for `idle_limit` fails (on Linux a ping goes out halfway
    // through, so a live server that is merely quiet answers it and stays; WinHTTP cannot
    // send one), as `now` tells the time.
    static core::Result<std::unique_ptr<StreamConnection>> open(
        const WsAddress& address, const std::string& token, std::chrono::milliseconds limit,
        std::chrono::milliseconds idle_limit, StreamClock now = std::chrono::steady_clock::now);
    virtual ~StreamConnection() = default;

    struct Event {
        enum class Kind { Text, Nothing, Closed, Failed } kind = Kind::Nothing;
        std::string text;  // the message (Text) or the client's error text (Failed)
    };
    // Waits up to `slice` for the next text message; binary messages and control frames are
    // dealt with inside (pings answered, our own keep-alive ping sent).
    virtual Event next(std::chrono::milliseconds slice) = 0;
    // A close frame without a status code, waited for up to about a second; errors ignored.
    virtual void close() = 0;
};

}  // namespace vorn::app
