#pragma once
// The Gotify stream's WebSocket address, derived from the server address the user stored,
// and the pieces a connection needs from it.

#include <string>
#include <string_view>

#include "result.h"

namespace vorn::app {

// https:// becomes wss://, http:// ws://, anything else stays; "/stream" follows the path.
std::string stream_address(std::string_view server);

struct WsAddress {
    std::string scheme;  // as written; only "ws" and "wss" connect
    std::string host;    // without the brackets of an IPv6 literal
    std::string port;    // the scheme's default when none is given
    std::string target;  // path and query, at least "/"
    bool ipv6 = false;
    // A strict dotted IPv4 or a bracketed IPv6 address: connected to as it stands and checked
    // as an address by TLS. Every other host is a DNS name: resolved, and checked as a name.
    bool ip = false;

    bool tls() const { return scheme == "wss"; }
    // The Host header: the port only when it is not the scheme's default.
    std::string host_header() const;
};

// The WebSocket client's reading of an address; the scheme is checked when connecting. A host
// that a resolver would read as a number although it is not a dotted IPv4 address ("401",
// "127.1", "0x7f.1") is refused: it would be connected as one host and checked as another.
core::Result<WsAddress> parse_ws_address(std::string_view url);

// A header value holds no byte below 32 but the tab, and no 127: otherwise it could end the
// header and start another.
bool valid_header_value(std::string_view value);

// Where a redirect may lead: the same host (ASCII case-insensitive), never from wss to ws.
// `location` may be absolute (ws, wss, http or https) or a path on the same server; either
// way a space, control byte or 127 refuses it, its fragment is cut and each byte over 127 of
// the request target is percent-encoded.
core::Result<WsAddress> redirect_target(const WsAddress& from, std::string_view location);

}  // namespace vorn::app
