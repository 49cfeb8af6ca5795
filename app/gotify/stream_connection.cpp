/*
 * Opens a stream by repeating single handshake attempts until one yields a connection, fails, or
 * redirects too often. attempt_stream makes each attempt, and its declined answers come back
 * through declined_handshake as an error or a new location. The other helpers supply error texts
 * and the keep-alive interval.
 */
#include "stream_connection.h"

#include <algorithm>

#include "stream_handshake.h"

namespace vorn::app {

namespace {

using core::CoreError;

constexpr int max_redirects = 3;

}  // namespace

// The null connection marks a redirect for open() to follow. A 3xx answer without a Location falls
// through to the error, like any other status.
core::Result<StreamAttempt> declined_handshake(unsigned status, std::string_view reason,
                                               const std::optional<std::string>& location) {
    if (status == 401) return CoreError::message("the client token was refused");
    if (status >= 300 && status < 400 && location) return StreamAttempt{nullptr, *location};
    return CoreError::message("the server refused the WebSocket connection: HTTP " +
                              std::to_string(status) + " " + std::string(reason));
}

core::CoreError handshake_timeout() {
    return CoreError::message("the server did not complete the connection in time");
}

std::string idle_failure(std::chrono::milliseconds idle_limit) {
    // "120 s", or "800 ms" for a limit that is not whole seconds.
    const std::string d = idle_limit.count() % 1000 == 0
                              ? std::to_string(idle_limit.count() / 1000) + " s"
                              : std::to_string(idle_limit.count()) + " ms";
    return "the server sent nothing for " + d;
}

// A limit of 120 s gives 60 s; one of 20 s gives 15 s, not 10 s.
std::chrono::milliseconds keepalive_interval(std::chrono::milliseconds idle_limit) {
    return std::max<std::chrono::milliseconds>(idle_limit / 2, std::chrono::seconds(15));
}

core::Result<std::unique_ptr<StreamConnection>> StreamConnection::open(
    const WsAddress& address, const std::string& token, std::chrono::milliseconds limit,
    std::chrono::milliseconds idle_limit, StreamClock now) {
    // Set once, so redirects share the limit instead of renewing it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    WsAddress a = address;
    for (int redirects = 0;; ++redirects) {
        // Checked on every round, because parsing lets any scheme through.
        if (a.scheme != "ws" && a.scheme != "wss")
            return CoreError::message("unsupported URL scheme " + a.scheme +
                                      ": a stream address starts with ws:// or wss://");
        auto r = attempt_stream(a, token, deadline, idle_limit, now);
        if (!r) return r.error();
        if (r->connection) return std::move(r->connection);
        // Three redirects allow four attempts; a redirect from the fourth ends here.
        if (redirects == max_redirects)
            return CoreError::message("the server redirected more than " +
                                      std::to_string(max_redirects) + " times");
        // Judged against the address just tried, so after a move to wss no later redirect can
        // return to ws.
        auto next = redirect_target(a, *r->redirect);
        if (!next) return next.error();
        a = *next;
    }
}

}  // namespace vorn::app
