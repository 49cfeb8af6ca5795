// The relay's WinHTTP stream against Gotify stand-ins that with_gotify_servers.py runs on the
// Linux side (python3-websockets on 127.0.0.1), plain and over TLS with certificates put into
// the prefix's user Root store for the test. Wine's WinHTTP fails on a ping frame from the
// server and matches no IP address in a certificate, so the stand-ins send no pings and the
// TLS ones are reached as "localhost".
#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "child_env.h"
#include "gotify_folder.h"
#include "stream_address.h"
#include "stream_connection.h"
#include "temp_dir.h"
#include "trusted_root_win.h"

namespace vorn::test {
namespace {

using app::StreamConnection;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Kind = StreamConnection::Event::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One stand-in as the wrapper lists it.
struct StandIn {
    std::string port;
    std::filesystem::path dir;
    GotifyFolder files{dir};

    std::string base(const char* scheme = "http", const char* host = "127.0.0.1") const {
        return std::string(scheme) + "://" + host + ":" + port;
    }
    // The log lines that carry a request, one per connection.
    json requests() const {
        json out = json::array();
        for (const auto& e : files.log())
            if (e.contains("path")) out.push_back(e);
        return out;
    }
};

// Each stand-in goes to one test only, so that connection n of its plan is that test's n.
StandIn take(const std::string& name) {
    static std::map<std::string, StandIn> left = [] {
        std::map<std::string, StandIn> all;
        std::istringstream list(core::env_value("VORN_GOTIFY_SERVERS").value_or(""));
        std::string entry;
        while (std::getline(list, entry, ';')) {
            std::istringstream fields(entry);
            std::string n, port, dir;
            fields >> n >> port >> dir;
            all.emplace(n, StandIn{port, dir});
        }
        return all;
    }();
    const auto it = left.find(name);
    if (it == left.end())
        throw std::runtime_error("no Gotify stand-in " + name +
                                 " (run through tests/windows/relay/with_gotify_servers.py)");
    StandIn s = std::move(it->second);
    left.erase(it);
    return s;
}

StandIn take_plain() {
    static int next = 0;
    return take("plain-" + std::to_string(next++));
}

json frames(json list, const char* then = "close") {
    return json::array({{{"frames", std::move(list)}, {"then", then}}});
}
json text(const std::string& t) {
    return {{"text", t}};
}

core::Result<std::unique_ptr<StreamConnection>> open(const std::string& server,
                                                     const std::string& token = "C1",
                                                     milliseconds idle_limit = seconds(120),
                                                     app::StreamClock now = Clock::now,
                                                     milliseconds limit = seconds(10)) {
    auto a = app::parse_ws_address(app::stream_address(server));
    if (!a) return a.error();
    return StreamConnection::open(*a, token, limit, idle_limit, std::move(now));
}

std::string error_of(const std::string& server, const std::string& token = "C1") {
    auto r = open(server, token);
    return r ? "(opened)" : r.error().text();
}

// The texts until the stream ends, and how it ended.
struct Heard {
    std::vector<std::string> texts;
    StreamConnection::Event end;
};
Heard listen(StreamConnection& c, milliseconds within = seconds(20)) {
    Heard h;
    const auto until = Clock::now() + within;
    while (Clock::now() < until) {
        auto e = c.next(milliseconds(200));
        if (e.kind == Kind::Text) h.texts.push_back(e.text);
        if (e.kind == Kind::Closed || e.kind == Kind::Failed) {
            h.end = e;
            return h;
        }
    }
    h.end = {Kind::Failed, "(still open)"};
    return h;
}

bool ended(const StandIn& s, int n) {
    return s.files.wait_log([n](const json& log) {
        for (const auto& e : log)
            if (e.value("n", -1) == n && e.contains("end")) return true;
        return false;
    });
}

TEST(RelayStreamWin, MessagesArriveWholeAndInOrderWithTheTokenInItsHeader) {
    const StandIn s = take_plain();
    const std::string mebibyte(StreamConnection::max_message, 'x');
    s.files.plan(frames(json::array({text(gotify_frame("one", "a", 5)),
                                     {{"binary", "skipped"}},
                                     {{"long", StreamConnection::max_message}},
                                     text(gotify_frame("three", "c", 1))})));
    auto c = open(s.base() + "/gotify//", "C1x\tY z");
    ASSERT_TRUE(c) << c.error().text();
    const Heard h = listen(**c);
    ASSERT_EQ(h.texts.size(), 3u);
    EXPECT_EQ(h.texts[0], gotify_frame("one", "a", 5));
    EXPECT_EQ(h.texts[1], mebibyte);
    EXPECT_EQ(h.texts[2], gotify_frame("three", "c", 1));
    EXPECT_EQ(h.end.kind, Kind::Closed);
    const json seen = s.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/gotify/stream");
    EXPECT_EQ(seen[0]["key"], "C1x\tY z");
}

TEST(RelayStreamWin, RefusalsAndRedirectsEndAsOnLinux) {
    const StandIn s = take_plain();
    s.files.plan(json::array({{{"status", 401}}}));
    EXPECT_EQ(error_of(s.base()), "the client token was refused");
    s.files.plan(json::array({{{"status", 403}}}));
    EXPECT_EQ(error_of(s.base()),
              "the server refused the WebSocket connection: HTTP 403 Forbidden");
    // Another host name would get the client token.
    s.files.plan(json::array({{{"redirect", "ws://localhost:{port}/x"}}}));
    EXPECT_EQ(error_of(s.base()), "the server redirected to another address");
    const auto before = s.requests().size();
    s.files.plan(json::array({{{"redirect", "/again"}}}));
    EXPECT_EQ(error_of(s.base()), "the server redirected more than 3 times");
    EXPECT_EQ(s.requests().size(), before + 4);
    // A token that could end the header never leaves, whatever the address.
    EXPECT_EQ(error_of(s.base(), "C1\r\nX-Other: 1"), "the client token is not valid");
    EXPECT_EQ(s.requests().size(), before + 4);

    const StandIn chain = take_plain();
    chain.files.plan(json::array({{{"redirect", "ws://127.0.0.1:{port}/one"}},
                                  {{"redirect", "/tw\xC3\xB6?q#frag"}},
                                  {{"redirect", "http://127.0.0.1:{port}/three#frag"}},
                                  {{"frames", json::array({text("here")})}, {"then", "close"}}}));
    auto c = open(chain.base());
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(listen(**c).texts, std::vector<std::string>{"here"});
    const json seen = chain.requests();
    ASSERT_EQ(seen.size(), 4u);
    // The request line WinHTTP sends: the fragment cut, bytes over 0x7F percent-encoded.
    EXPECT_EQ(seen[2]["path"], "/tw%C3%B6?q");
    EXPECT_EQ(seen[3]["path"], "/three");
    EXPECT_EQ(seen[3]["key"], "C1");
}

// A loopback port that nothing listens on, and one that takes connections and never answers.
class Ports {
  public:
    Ports() {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no winsock");
        closed_ = listen_on(false);
        silent_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        silent_port_ = listen_on(true);
    }
    ~Ports() {
        // The stalled handshake's call (which wine does not end when its handle closes) ends
        // when its connection goes.
        ::closesocket(silent_);
        ::WSACleanup();
    }
    int closed() const { return closed_; }
    int silent() const { return silent_port_; }

  private:
    int listen_on(bool keep) {
        SOCKET s = keep ? silent_ : ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(s, 8) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on a loopback port");
        if (!keep) ::closesocket(s);
        return ntohs(a.sin_port);
    }
    int closed_ = 0;
    SOCKET silent_ = INVALID_SOCKET;
    int silent_port_ = 0;
};

TEST(RelayStreamWin, NoServerAndAStalledOneEndTheAttempt) {
    Ports ports;
    EXPECT_EQ(error_of("http://127.0.0.1:" + std::to_string(ports.closed())),
              "cannot connect to the server (WinHTTP error 12029)");
    for (const char* scheme : {"http", "https"}) {
        const auto start = Clock::now();
        auto r = open(std::string(scheme) + "://127.0.0.1:" + std::to_string(ports.silent()), "C1",
                      seconds(120), Clock::now, milliseconds(800));
        const auto took = Clock::now() - start;
        ASSERT_FALSE(r) << scheme;
        EXPECT_EQ(r.error().text(), "the server did not complete the connection in time");
        EXPECT_GE(took, milliseconds(700)) << scheme;
        EXPECT_LT(took, seconds(3)) << scheme;
    }
}

TEST(RelayStreamWin, TheServerClosingOrDroppingEndsTheStream) {
    const StandIn s = take_plain();
    s.files.plan(frames(json::array(), "close"));
    auto closed = open(s.base());
    ASSERT_TRUE(closed) << closed.error().text();
    EXPECT_EQ(listen(**closed).end.kind, Kind::Closed);
    // Gotify ends a stream without a close frame when the token is deleted.
    // That must end the stream at once, with no idle limit to fall back on.
    s.files.plan(frames(json::array(), "drop"));
    auto dropped = open(s.base());
    ASSERT_TRUE(dropped) << dropped.error().text();
    const auto start = Clock::now();
    const auto end = listen(**dropped).end;
    EXPECT_LT(Clock::now() - start, seconds(3));
    EXPECT_EQ(end.kind, Kind::Failed);
    EXPECT_FALSE(end.text.empty());
    EXPECT_NE(end.text, "(still open)");
}

// No control frame reaches us on Windows, so quiet is not taken for dead: WinHTTP's own
// keep-alive frames find a dead peer. By the stream's clock the quiet lasts a day.
TEST(RelayStreamWin, AQuietServerStaysConnectedPastTheIdleLimit) {
    const StandIn s = take_plain();
    s.files.plan(frames(json::array({text("before"), {{"wait", "go"}}, text("after")})));
    const auto start = Clock::now();
    std::atomic<Clock::time_point> now{start};
    auto c = open(s.base(), "C1", seconds(120), [&now] { return now.load(); });
    ASSERT_TRUE(c) << c.error().text();
    StreamConnection::Event e;
    const auto until = Clock::now() + seconds(10);
    while (e.kind == Kind::Nothing && Clock::now() < until) e = (*c)->next(milliseconds(200));
    ASSERT_EQ(e.text, "before");
    for (milliseconds at : {milliseconds(seconds(120)), milliseconds(seconds(121)),
                            milliseconds(std::chrono::hours(24))}) {
        now = start + at;
        EXPECT_EQ((*c)->next(milliseconds(50)).kind, Kind::Nothing) << at.count();
    }
    write_text(s.dir / "go", "");
    const Heard h = listen(**c);
    EXPECT_EQ(h.texts, std::vector<std::string>{"after"});
    EXPECT_EQ(h.end.kind, Kind::Closed);
}

TEST(RelayStreamWin, AMessageOverOneMebibyteEndsTheStream) {
    const StandIn s = take_plain();
    s.files.plan(json::array({
        {{"frames", json::array({{{"long", StreamConnection::max_message}},
                                 text("fits"),
                                 {{"long", StreamConnection::max_message + 1}},
                                 text("never")})},
         {"then", "close"}},
        // 2 MiB in fragments of a message that never ends: the bound holds before its end.
        {{"frames", json::array({{{"fragments", {32, 64 * 1024}}}})}},
    }));
    auto c = open(s.base());
    ASSERT_TRUE(c) << c.error().text();
    const Heard h = listen(**c);
    ASSERT_EQ(h.texts.size(), 2u);
    EXPECT_EQ(h.texts[1], "fits");
    EXPECT_EQ(h.end.text, "the server sent a message over 1 MiB");
    c->reset();
    EXPECT_TRUE(ended(s, 0));

    auto unended = open(s.base());
    ASSERT_TRUE(unended) << unended.error().text();
    const Heard fragments = listen(**unended);
    EXPECT_EQ(fragments.texts, std::vector<std::string>{});
    EXPECT_EQ(fragments.end.text, "the server sent a message over 1 MiB");
    unended->reset();
    EXPECT_TRUE(ended(s, 1));
}

// Tailnet addresses are IPv6: WinHTTP takes one in brackets, as the Host header carries it.
TEST(RelayStreamWin, AnIpv6AddressIsReachedInItsBrackets) {
    const StandIn s = take("plain-ipv6");
    s.files.plan(frames(json::array({text("over six")})));
    auto c = open("http://[::1]:" + s.port);
    ASSERT_TRUE(c) << c.error().text();
    const Heard h = listen(**c);
    EXPECT_EQ(h.texts, std::vector<std::string>{"over six"});
    EXPECT_EQ(h.end.kind, Kind::Closed);
    const json seen = s.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["host"], "[::1]:" + s.port);
    EXPECT_EQ(seen[0]["path"], "/stream");
}

// Reads that end their slice while a message is still coming in, each followed by one that
// is there at once: none may be lost or read twice.
TEST(RelayStreamWin, ReadsInShortSlicesMissNoMessage) {
    const StandIn s = take_plain();
    json list = json::array();
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        list.push_back({{"long", 256 * 1024}});
        sent.push_back("(long)");
        list.push_back(text(sent.emplace_back("m" + std::to_string(i))));
    }
    s.files.plan(frames(list));
    auto c = open(s.base());
    ASSERT_TRUE(c) << c.error().text();
    std::vector<std::string> heard;
    StreamConnection::Event e;
    const auto until = Clock::now() + seconds(60);
    while (e.kind != Kind::Closed && e.kind != Kind::Failed && Clock::now() < until) {
        e = (*c)->next(milliseconds(1));
        if (e.kind == Kind::Text) heard.push_back(e.text.size() == 256 * 1024 ? "(long)" : e.text);
    }
    EXPECT_EQ(heard, sent);
    EXPECT_EQ(e.kind, Kind::Closed) << e.text;
}

TEST(RelayStreamWin, AReadWaitsAboutASliceAndCloseFromAnotherThreadEndsIt) {
    const StandIn s = take_plain();
    s.files.plan(frames(json::array({text("first")}), "hold"));
    auto c = open(s.base());
    ASSERT_TRUE(c) << c.error().text();
    StreamConnection& stream = **c;
    StreamConnection::Event e;
    const auto until = Clock::now() + seconds(10);
    while (e.kind == Kind::Nothing && Clock::now() < until) e = stream.next(milliseconds(200));
    ASSERT_EQ(e.text, "first");
    // Nothing more comes, and WinHTTP's receive would wait for good: the read still returns.
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(stream.next(milliseconds(300)).kind, Kind::Nothing);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, milliseconds(250));
        EXPECT_LT(took, seconds(1));
    }

    std::atomic<bool> reading{false};
    StreamConnection::Event last;
    Clock::time_point returned;
    std::thread reader([&] {
        reading = true;
        last = stream.next(seconds(30));
        returned = Clock::now();
    });
    while (!reading) std::this_thread::yield();
    const auto closing = Clock::now();
    stream.close();
    const auto closed = Clock::now();
    reader.join();
    EXPECT_EQ(last.kind, Kind::Failed);
    EXPECT_EQ(last.text, "the stream was closed");
    EXPECT_LT(returned - closing, milliseconds(1500));
    EXPECT_LT(closed - closing, seconds(3));
    EXPECT_TRUE(ended(s, 0));
    EXPECT_EQ(stream.next(seconds(30)).text, "the stream was closed");
}

TEST(RelayStreamWin, TlsTrustsTheRootStoreAndChecksTheName) {
    const StandIn trusted = take("tls"), other_name = take("tls-other-name"),
                  untrusted = take("tls-untrusted");
    TrustedRoot root(trusted.dir / "server.pem"), root_of_other(other_name.dir / "server.pem");
    trusted.files.plan(frames(json::array({text("secure")})));
    auto c = open(trusted.base("https", "localhost"));
    ASSERT_TRUE(c) << c.error().text();
    const Heard h = listen(**c);
    EXPECT_EQ(h.texts, std::vector<std::string>{"secure"});
    EXPECT_EQ(h.end.kind, Kind::Closed);
    // A redirect from TLS to plain ws would send the token in the clear.
    trusted.files.plan(json::array({{{"redirect", "ws://localhost:{port}/x"}}}));
    EXPECT_EQ(error_of(trusted.base("https", "localhost")),
              "the server redirected to another address");

    // Refused before any request: a trusted certificate for another name, and one that no
    // root vouches for. Wine names neither finding (its Schannel reports a failed handshake).
    for (const StandIn* refused : {&other_name, &untrusted}) {
        const std::string error = error_of(refused->base("https", "localhost"));
        EXPECT_NE(error, "(opened)");
        EXPECT_TRUE(error.starts_with("certificate verify failed") ||
                    error.starts_with("the TLS handshake failed"))
            << error;
        EXPECT_EQ(refused->requests().size(), 0u);
    }
}

}  // namespace
}  // namespace vorn::test
