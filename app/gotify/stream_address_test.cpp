/*
 * Checks how a stored server address becomes a WebSocket address, how that address is split for a
 * connection, and what a redirect may change in it. The cases stand in tables of input and
 * expected result. parse_ws_address is tested itself and also supplies the starting addresses of
 * the redirect tests. Many refusals are compared by their full text, so rewording such an error
 * breaks these tests.
 */
#include "stream_address.h"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

TEST(GotifyStreamAddress, FromTheStoredServer) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h:8080/", "ws://h:8080/stream"},
        {"https://h/g//", "wss://h/g/stream"},
        {"https://h", "wss://h/stream"},
        {"ftp://h", "ftp://h/stream"},
        {"http://", "http:/stream"},
    };
    for (const auto& [server, address] : cases) EXPECT_EQ(stream_address(server), address);
}

// Without a port, wss gets 443 and the ftp row 80. That row parses because the scheme is left for
// StreamConnection::open to refuse.
TEST(GotifyStreamAddress, WhatAConnectionNeeds) {
    struct Case {
        const char* url;
        const char* host;
        const char* port;
        const char* target;
        const char* host_header;
    } cases[] = {
        {"ws://h:8080/stream", "h", "8080", "/stream", "h:8080"},
        {"wss://g.example/gotify/stream", "g.example", "443", "/gotify/stream", "g.example"},
        {"wss://g.example:443/stream", "g.example", "443", "/stream", "g.example"},
        {"ws://[::1]:81/stream", "::1", "81", "/stream", "[::1]:81"},
        {"ftp://h/stream", "h", "80", "/stream", "h"},
    };
    for (const auto& c : cases) {
        auto a = parse_ws_address(c.url);
        // The check must be fatal, since the lines below dereference the result. The streamed
        // a.error() is evaluated only on failure.
        ASSERT_TRUE(a) << c.url << ": " << a.error().text();
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->target, c.target);
        EXPECT_EQ(a->host_header(), c.host_header);
    }
    // Refused in turn: no "//" after the scheme, an empty host, a port over 65535, a port that is
    // no number, user information, an unclosed bracket, a space in the target.
    for (const char* bad : {"http:/stream", "ws:///stream", "ws://h:99999/stream", "ws://h:x/s",
                            "ws://u:p@h/stream", "ws://[::1/stream", "ws://h/a b/stream"})
        EXPECT_FALSE(parse_ws_address(bad)) << bad;
}

TEST(GotifyStreamAddress, AHostIsAnAddressOnlyInTheStrictFormsAndANameNeverReadsAsANumber) {
    // Has to outlive the table, whose rows keep pointers into it.
    const std::string number = "a numeric host must be an IPv4 address of four decimal numbers";
    struct Case {
        const char* url;
        const char* as;  // "ip", "name", or the reason the address is refused
    } cases[] = {
        {"wss://127.0.0.1/stream", "ip"},
        {"wss://192.168.1.20:8443/stream", "ip"},
        {"wss://[::1]/stream", "ip"},
        {"wss://[fe80::1]:81/stream", "ip"},
        {"wss://[::ffff:127.0.0.1]/stream", "ip"},
        {"wss://[::]/stream", "ip"},
        {"wss://[1::]/stream", "ip"},
        {"wss://[1:2:3:4:5:6:7:8]/stream", "ip"},
        {"wss://[1:2:3:4:5:6::8]/stream", "ip"},
        {"wss://[1:2:3:4:5:6:1.2.3.4]/stream", "ip"},
        {"wss://[FE80::aBc]/stream", "ip"},
        {"wss://gotify.example/stream", "name"},
        {"wss://localhost/stream", "name"},
        {"wss://localhost./stream", "name"},
        {"wss://401.example/stream", "name"},
        {"wss://0x7f.example/stream", "name"},
        {"wss://1e5/stream", "name"},
        {"wss://a.b1/stream", "name"},
        {"wss://\xC3\xA9t\xC3\xA9.example/stream", "name"},
        {"wss://h.0xAbC/stream", number.c_str()},
        {"wss://401/stream", number.c_str()},
        {"wss://127.1/stream", number.c_str()},
        {"wss://0x7f.1/stream", number.c_str()},
        {"wss://0x7F000001/stream", number.c_str()},
        {"wss://0x/stream", number.c_str()},
        {"wss://0177.0.0.1/stream", number.c_str()},
        {"wss://127.000.0.1/stream", number.c_str()},
        {"wss://127.0.0.1./stream", number.c_str()},
        {"wss://1.2.3.4.5/stream", number.c_str()},
        {"wss://256.0.0.1/stream", number.c_str()},
        {"wss://example.123/stream", number.c_str()},
        {"wss://gotify.example.8/stream", number.c_str()},
        {"wss://98/stream", number.c_str()},
        {"wss://h.0x89/stream", number.c_str()},
        {"wss://gotify.example.0x10/stream", number.c_str()},
        {"wss://[127.0.0.1]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[gotify.example]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[1:2:3:4:5:6:7::8]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[1:2:3:4:5:6:7:8:9]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[1:2:3:4:5:6:7]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[12345::]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[1::2::3]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[1:::2]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[:1::]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[1::2:]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[::ffff:1.2.3]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[::ffff:01.2.3.4]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[1.2.3.4::]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[::1.2.3.4:1]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://[::g]/stream", "the host in brackets is not an IPv6 address"},
        {"wss://::1:80/stream", "an IPv6 address must stand in brackets"},
        {"wss://a]b/stream", "an IPv6 address must stand in brackets"},
    };
    for (const auto& c : cases) {
        auto a = parse_ws_address(c.url);
        // As a std::string, == compares characters; on const char pointers it would compare
        // addresses.
        const std::string as = c.as;
        if (as == "ip" || as == "name") {
            ASSERT_TRUE(a) << c.url << ": " << a.error().text();
            EXPECT_EQ(a->ip, as == "ip") << c.url;
        } else {
            ASSERT_FALSE(a) << c.url;
            EXPECT_EQ(a.error().text(), "invalid stream address " + std::string(c.url) + ": " + as);
        }
    }
}

// Bytes over 127 pass. Where char is signed they are negative, so a plain "below 32" test would
// refuse "\x80".
TEST(GotifyStreamAddress, HeaderValues) {
    EXPECT_TRUE(valid_header_value("C1a\tb \x80\xFF"));
    for (const char* bad : {"a\rb", "a\nb", "\x7F", "a\x01"}) EXPECT_FALSE(valid_header_value(bad));
    // The length is given because a C string would end at the zero byte, leaving "a", which is
    // valid.
    EXPECT_FALSE(valid_header_value(std::string("a\0b", 3)));
}

// The port is not compared: from 8443, an absolute location without a port moves to 443, while a
// bare path keeps 8443 and the host as `from` spells it. "//other.example/x" starts with a slash
// yet names another host, so it must not pass as a path.
TEST(GotifyStreamAddress, RedirectsStayOnTheHostAndNeverLeaveTls) {
    const auto from_wss = *parse_ws_address("wss://G.example:8443/stream");
    const auto from_ws = *parse_ws_address("ws://g.example/stream");
    struct Case {
        const WsAddress& from;
        const char* location;
        const char* to;  // scheme://host:port target, or null when refused
    } cases[] = {
        {from_wss, "/gotify/stream", "wss://G.example:8443 /gotify/stream"},
        {from_wss, "wss://g.EXAMPLE/other", "wss://g.EXAMPLE:443 /other"},
        {from_wss, "https://g.example/x", "wss://g.example:443 /x"},
        {from_ws, "wss://g.example/x", "wss://g.example:443 /x"},
        {from_ws, "http://g.example:81/x", "ws://g.example:81 /x"},
        {from_wss, "ws://g.example/x", nullptr},
        {from_wss, "http://g.example/x", nullptr},
        {from_wss, "wss://other.example/x", nullptr},
        {from_wss, "//other.example/x", nullptr},
        {from_ws, "ftp://g.example/x", nullptr},
        {from_ws, "not an address", nullptr},
    };
    for (const auto& c : cases) {
        auto to = redirect_target(c.from, c.location);
        if (!c.to) {
            ASSERT_FALSE(to) << c.location;
            EXPECT_EQ(to.error().text(), "the server redirected to another address");
            continue;
        }
        ASSERT_TRUE(to) << c.location;
        EXPECT_EQ(to->scheme + "://" + to->host + ":" + to->port + " " + to->target, c.to);
    }
}

// The request line carries the target as it stands, with the client token beside it: one rule
// for both forms of Location, whatever bytes the server wrote.
TEST(GotifyStreamAddress, ARedirectsRequestTargetFollowsOneRuleInBothForms) {
    const auto from = *parse_ws_address("wss://g.example/stream");
    // Some literals below are split before "b" because a hex escape takes in every hex digit that
    // follows: "\xA9b" would be one escape, too large for a char.
    struct Case {
        const char* location;
        const char* target;  // the request target sent, or null when the redirect is refused
    } cases[] = {
        {"/x#frag", "/x"},
        {"/x?q=1#f\xC3\xA9", "/x?q=1"},
        {"/a\xC3\xA9"
         "b",
         "/a%C3%A9b"},
        {"wss://g.example/a\xC3\xA9"
         "b?\xFF",
         "/a%C3%A9b?%FF"},
        {"https://g.example/\x80", "/%80"},
        {"/kept%41%e9", "/kept%41%e9"},
        {"/x\ty", nullptr},
        {"/x#a\tb", nullptr},
        {"wss://g.example/x#a\tb", nullptr},
        {"wss://g.example/x#a b", nullptr},
    };
    // The fragment is checked before it is cut, so "/x#a\tb" is refused although "/x" alone would
    // do. Escapes already present stay as written: "%41" is not decoded, nor its "%" encoded
    // again.
    for (const auto& c : cases) {
        auto to = redirect_target(from, c.location);
        if (!c.target) {
            if (to) {
                // Not fatal, so the remaining rows still run, and the report shows the target that
                // would have been sent.
                ADD_FAILURE() << c.location << " sent as " << to->target;
                continue;
            }
            EXPECT_EQ(to.error().text(), "the server redirected to another address");
            continue;
        }
        ASSERT_TRUE(to) << c.location;
        EXPECT_EQ(to->target, c.target) << c.location;
        EXPECT_EQ(to->host_header(), "g.example") << c.location;
    }
}

}  // namespace
}  // namespace vorn::app
