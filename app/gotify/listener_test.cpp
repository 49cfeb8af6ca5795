// The listener against a real WebSocket server speaking Gotify's stream (python3-websockets
// on 127.0.0.1), over plain ws and over TLS with a certificate made for the test and trusted
// through SSL_CERT_FILE.
#include "listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "gotify_server.h"
#include "http_stub.h"
#include "stream_address.h"
#include "stream_connection.h"
#include "temp_dir.h"

namespace vorn::app {
namespace {

using nlohmann::json;
using test::gotify_frame;
using test::GotifyServer;
using test::TempDir;
using Clock = std::chrono::steady_clock;

// The notifications the listener shows, in order.
class Shown {
  public:
    core::Status operator()(const shell::Notification& n) {
        std::lock_guard lock(mutex_);
        list_.push_back(n);
        return {};
    }
    std::vector<shell::Notification> list() {
        std::lock_guard lock(mutex_);
        return list_;
    }

  private:
    std::mutex mutex_;
    std::vector<shell::Notification> list_;
};

struct Listen {
    Shown shown;
    GotifyStatus status;
    ListenerParts parts;
    Listen() {
        parts.notify = [this](const shell::Notification& n) { return shown(n); };
        parts.handshake_limit = std::chrono::seconds(10);
    }
    std::optional<std::string> run(const std::string& server, const std::string& token = "C1",
                                   std::int64_t min_priority = 0) {
        Settings s;
        s.enabled = true;
        s.server = server;
        s.client_token = token;
        s.min_priority = min_priority;
        return gotify_listen(parts, s, status, gotify_settings_generation.load());
    }
};

json frames(json list, const char* then = "close") {
    return json::array({{{"frames", std::move(list)}, {"then", then}}});
}
json text(const std::string& t) {
    return {{"text", t}};
}

// The connections the server saw, by their log lines that carry the request.
json requests(const GotifyServer& server) {
    json out = json::array();
    for (const auto& e : server.log())
        if (e.contains("path")) out.push_back(e);
    return out;
}

TEST(GotifyListener, ShowsEveryReadableMessageInOrderAndAnswersPings) {
    GotifyServer server;
    const json markdown = {{"client::display", {{"contentType", "text/markdown"}}}};
    server.plan(frames(json::array({
        text(gotify_frame("Build", "**done** in [ci](https://ci/1)", 5, markdown)),
        text(gotify_frame("", "plain *text*\nline two", std::nullopt)),
        text("not json"),
        text(R"({"title":null,"message":"x"})"),
        {{"binary", gotify_frame("bin", "b", 9)}},
        {{"ping", true}},
        text(gotify_frame("Low", "quiet", 3, {{"client::notification", {{"click", "u"}}}})),
    })));
    Listen l;
    const std::string base = server.base() + "/gotify//";
    EXPECT_EQ(l.run(base, "C1x\t\x80", 4), "the server closed the stream");
    EXPECT_EQ(gotify_status_text(l.status), "Connected to " + base);

    const auto shown = l.shown.list();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, "Build");
    EXPECT_EQ(shown[0].body, "done in ci");
    EXPECT_EQ(shown[0].sound, "Default");
    EXPECT_EQ(shown[1].title, "Gotify");
    EXPECT_EQ(shown[1].body, "plain *text*\nline two");
    EXPECT_EQ(shown[1].sound, std::nullopt);  // no priority counts as 0
    EXPECT_EQ(shown[2].title, "Low");
    EXPECT_EQ(shown[2].sound, std::nullopt);

    const json seen = requests(server);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/gotify/stream");
    EXPECT_EQ(seen[0]["key"], "C1x\t\xC2\x80");
    EXPECT_TRUE(server.wait_log([](const json& log) {
        for (const auto& e : log)
            if (e.contains("pong")) return true;
        return false;
    }));
}

TEST(GotifyListener, AHundredMessagesInABurstArriveInOrder) {
    GotifyServer server;
    json burst = json::array();
    for (int i = 0; i < 100; ++i)
        burst.push_back(text(gotify_frame("n" + std::to_string(i), "m", i % 11)));
    server.plan(json::array({{{"frames", burst}, {"then", "close"}}}));
    Listen l;
    EXPECT_EQ(l.run(server.base()), "the server closed the stream");
    const auto shown = l.shown.list();
    ASSERT_EQ(shown.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(shown[i].title, "n" + std::to_string(i));
}

TEST(GotifyListener, RefusalsAndBrokenStreams) {
    GotifyServer server;
    Listen l;
    server.plan(json::array({{{"status", 401}}}));
    EXPECT_EQ(l.run(server.base()), "the client token was refused");
    server.plan(json::array({{{"status", 403}}}));
    EXPECT_EQ(l.run(server.base()),
              "the server refused the WebSocket connection: HTTP 403 Forbidden");
    // Gotify ends a stream without a close frame when the token is deleted.
    server.plan(frames(json::array(), "drop"));
    auto dropped = l.run(server.base());
    ASSERT_TRUE(dropped);
    EXPECT_NE(*dropped, "the server closed the stream");
    EXPECT_FALSE(dropped->empty());
    const auto before = requests(server).size();

    // A token that could end the header is never sent, whatever the address.
    EXPECT_EQ(l.run(server.base(), "C1\r\nX-Other: 1"), "the client token is not valid");
    EXPECT_EQ(l.run(server.base(), std::string("C\0", 2)), "the client token is not valid");
    EXPECT_EQ(l.run("ftp://127.0.0.1", "C\x7F"), "the client token is not valid");
    EXPECT_EQ(requests(server).size(), before);
    // A host that the resolver would read as 127.0.0.1 is refused, not connected.
    EXPECT_EQ(l.run("http://127.1:" + server.port()),
              "invalid stream address ws://127.1:" + server.port() +
                  "/stream: a numeric host must be an IPv4 address of four decimal numbers");
    EXPECT_EQ(requests(server).size(), before);
    EXPECT_EQ(l.run("ftp://127.0.0.1:" + server.port()),
              "unsupported URL scheme ftp: a stream address starts with ws:// or wss://");
    auto unreadable = l.run("http://");
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(*unreadable, "invalid stream address http:/stream: no scheme");
    auto refused = l.run("http://127.0.0.1:" + std::to_string(test::closed_port()));
    EXPECT_EQ(refused, "Connection refused");
    EXPECT_TRUE(l.shown.list().empty());
}

TEST(GotifyListener, RedirectsOnTheSameHostOnlyAndAtMostThree) {
    GotifyServer server;
    Listen l;
    const std::string here = "ws://127.0.0.1:{port}";
    server.plan(json::array({{{"redirect", here + "/one"}},
                             {{"redirect", "/tw\xC3\xB6?q#frag"}},
                             {{"redirect",
                               "http://127.0.0.1:{port}/thr\xC3\xA9"
                               "e#frag"}},
                             {{"frames", json::array()}, {"then", "close"}}}));
    EXPECT_EQ(l.run(server.base()), "the server closed the stream");
    json seen = requests(server);
    ASSERT_EQ(seen.size(), 4u);
    // What goes on the request line: the fragment cut, bytes over 0x7F percent-encoded.
    EXPECT_EQ(seen[2]["path"], "/tw%C3%B6?q");
    EXPECT_EQ(seen[3]["path"], "/thr%C3%A9e");
    EXPECT_EQ(seen[3]["key"], "C1");

    // A control byte in the Location is never put on a request line with the token.
    GotifyServer tab;
    tab.plan(json::array({{{"redirect", "/x\ty"}}}));
    EXPECT_EQ(l.run(tab.base()), "the server redirected to another address");
    EXPECT_EQ(requests(tab).size(), 1u);

    GotifyServer again;
    again.plan(json::array({{{"redirect", here + "/r"}}}));
    EXPECT_EQ(l.run(again.base()), "the server redirected more than 3 times");
    EXPECT_EQ(requests(again).size(), 4u);

    // Another host name would get the client token: refused before any request goes there.
    GotifyServer elsewhere;
    elsewhere.plan(json::array({{{"redirect", "ws://localhost:{port}/x"}}}));
    EXPECT_EQ(l.run(elsewhere.base()), "the server redirected to another address");
    EXPECT_EQ(requests(elsewhere).size(), 1u);
}

TEST(GotifyListener, TlsTrustsTheSystemStoreAndChecksTheName) {
    GotifyServer server("IP:127.0.0.1,DNS:localhost");
    server.plan(frames(json::array({text(gotify_frame("tls", "secure", 1))})));
    Listen l;
    {
        test::ScopedEnv trust("SSL_CERT_FILE", server.cert().c_str());
        EXPECT_EQ(l.run(server.base()), "the server closed the stream");
        EXPECT_EQ(l.run("https://localhost:" + server.port()), "the server closed the stream");
        ASSERT_EQ(l.shown.list().size(), 2u);
        EXPECT_EQ(l.shown.list()[0].body, "secure");
        // A redirect from TLS to plain ws would send the token in the clear.
        server.plan(json::array({{{"redirect", "ws://127.0.0.1:{port}/x"}}}));
        EXPECT_EQ(l.run(server.base()), "the server redirected to another address");
    }
    {
        GotifyServer other("DNS:wrong.example");
        test::ScopedEnv trust("SSL_CERT_FILE", other.cert().c_str());
        EXPECT_EQ(l.run(other.base()), "certificate verify failed: IP address mismatch");
        EXPECT_EQ(requests(other).size(), 0u);
    }
    {
        TempDir empty;
        test::write_text(empty / "none.pem", "");
        test::ScopedEnv trust("SSL_CERT_FILE", (empty / "none.pem").c_str());
        test::ScopedEnv no_dir("SSL_CERT_DIR", empty.path().c_str());
        auto untrusted = l.run(server.base());
        ASSERT_TRUE(untrusted);
        EXPECT_TRUE(untrusted->starts_with("certificate verify failed: ")) << *untrusted;
    }
}

TEST(GotifyListener, TlsChecksADnsNameAsOpenSslMatchesIt) {
    // Served at "localhost", a name that resolves to 127.0.0.1: the name is what is checked,
    // never the address it resolved to.
    const std::string mismatch = "certificate verify failed: hostname mismatch";
    const struct {
        const char* san;
        std::string result;
    } cases[] = {
        {"DNS:localhost", "the server closed the stream"},
        {"DNS:LocalHost", "the server closed the stream"},
        {"DNS:other.example,DNS:localhost", "the server closed the stream"},
        {"DNS:other.example", mismatch},
        {"IP:127.0.0.1", mismatch},
        {"DNS:*.localhost", mismatch},
        {"DNS:local*", mismatch},
        {"DNS:*", mismatch},
        {"DNS:localhost.", mismatch},
        {"DNS:localhost..", mismatch},
        {"DNS:xlocalhost", mismatch},
    };
    Listen l;
    for (const auto& c : cases) {
        GotifyServer server(c.san);
        server.plan(frames(json::array()));
        test::ScopedEnv trust("SSL_CERT_FILE", server.cert().c_str());
        EXPECT_EQ(l.run("https://localhost:" + server.port()), c.result) << c.san;
        if (c.result == mismatch) {
            EXPECT_EQ(requests(server).size(), 0u) << c.san;
        }
    }
}

TEST(GotifyListener, AStalledServerHoldsTheListenerOnlyUntilTheTimeLimit) {
    test::SilentListener silent;
    Listen l;
    l.parts.handshake_limit = std::chrono::milliseconds(800);
    for (const char* scheme : {"http", "https"}) {
        const auto start = Clock::now();
        EXPECT_EQ(l.run(std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port())),
                  "the server did not complete the connection in time");
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(700)) << scheme;
        EXPECT_LT(took, std::chrono::seconds(5)) << scheme;
    }
}

// The loop on a thread of its own, stopped by the test (a counter change ends any wait and
// any open stream).
class Running {
  public:
    Running(const std::filesystem::path& folder, std::shared_ptr<GotifyStatus> status,
            ListenerParts parts)
        : listener_(folder, std::move(status), std::move(parts)), thread_([this] {
              while (!stop_) listener_.pass();
          }) {}
    ~Running() {
        stop_ = true;
        gotify_settings_generation.fetch_add(1);
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    GotifyListener listener_;
    std::thread thread_;
};

Settings listening(const std::string& server, const std::string& token) {
    Settings s;
    s.enabled = true;
    s.server = server;
    s.client_token = token;
    return s;
}

bool wait_status(GotifyStatus& status, const std::string& text) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        if (gotify_status_text(status) == text) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(GotifyListener, ASaveRestartsTheStreamAtOnceWithTheNewSettings) {
    GotifyServer server;
    TempDir config;
    ASSERT_TRUE(save_gotify_settings(config.path(), listening(server.base(), "C1")));
    auto status = std::make_shared<GotifyStatus>();
    std::atomic<int> sleeps{0};
    Listen l;
    l.parts.sleep_step = [&] {
        ++sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    Running running(config.path(), status, l.parts);
    ASSERT_TRUE(wait_status(*status, "Connected to " + server.base()));
    const int sleeps_before = sleeps.load();

    ASSERT_TRUE(save_gotify_settings(config.path(), listening(server.base() + "/", "C2")));
    ASSERT_TRUE(server.wait_log([](const json& log) {
        bool closed = false, second = false;
        for (const auto& e : log) {
            closed |= e.value("n", -1) == 0 && e.contains("end") && e["code"] == 1005;
            second |= e.value("n", -1) == 1 && e.value("key", "") == "C2";
        }
        return closed && second;
    }));
    // A closed stream without a status code, and no pause before the new one.
    EXPECT_EQ(sleeps.load(), sleeps_before);
    EXPECT_TRUE(wait_status(*status, "Connected to " + server.base()));

    Settings off = listening(server.base(), "C2");
    off.enabled = false;
    ASSERT_TRUE(save_gotify_settings(config.path(), off));
    EXPECT_TRUE(wait_status(*status, "Off"));
    EXPECT_TRUE(server.wait_log([](const json& log) {
        for (const auto& e : log)
            if (e.value("n", -1) == 1 && e.contains("end")) return true;
        return false;
    }));
}

// The waits of each pass, in 100 ms steps, on a clock the test controls: the steps are
// counted, never slept.
struct Schedule {
    TempDir config;
    std::shared_ptr<GotifyStatus> status = std::make_shared<GotifyStatus>();
    int steps = 0;
    std::function<void(int)> at_step;
    GotifyListener listener;
    explicit Schedule(ListenerParts parts)
        : listener(config.path(), status, with_clock(std::move(parts))) {}
    ListenerParts with_clock(ListenerParts parts) {
        parts.sleep_step = [this] {
            ++steps;
            if (at_step) at_step(steps);
        };
        return parts;
    }
    std::vector<int> passes(int n) {
        std::vector<int> waits;
        for (int i = 0; i < n; ++i) {
            steps = 0;
            listener.pass();
            waits.push_back(steps);
        }
        return waits;
    }
};

TEST(GotifyListener, FailuresWaitTwoFourEightSixteenThirtyTwoThenSixtySeconds) {
    Listen l;
    Schedule s(l.parts);
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port());
    ASSERT_TRUE(save_gotify_settings(s.config.path(), listening(refused, "C1")));
    EXPECT_EQ(s.passes(7), (std::vector<int>{20, 40, 80, 160, 320, 600, 600}));
    EXPECT_EQ(gotify_status_text(*s.status), "Not connected: Connection refused");

    // A save during a wait ends it before the next step, and the pauses start again at 2.
    s.at_step = [&](int step) {
        if (step == 5) {
            ASSERT_TRUE(save_gotify_settings(s.config.path(), Settings{}));
        }
    };
    EXPECT_EQ(s.passes(1), std::vector<int>{5});
    s.at_step = nullptr;
    // Listening off: "Off", and the file is read again on the same schedule.
    EXPECT_EQ(s.passes(3), (std::vector<int>{20, 40, 80}));
    EXPECT_EQ(gotify_status_text(*s.status), "Off");
}

TEST(GotifyListener, AStreamThatOpenedAndBrokeKeepsThePauseGrowing) {
    GotifyServer server;
    server.plan(frames(json::array(), "close"));
    Listen l;
    Schedule s(l.parts);
    ASSERT_TRUE(save_gotify_settings(s.config.path(), listening(server.base(), "C1")));
    EXPECT_EQ(s.passes(3), (std::vector<int>{20, 40, 80}));
    EXPECT_EQ(gotify_status_text(*s.status), "Not connected: the server closed the stream");
    EXPECT_EQ(requests(server).size(), 3u);
}

// The status at the end of each of `n` passes.
std::vector<std::string> statuses(Schedule& s, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        s.passes(1);
        out.push_back(gotify_status_text(*s.status));
    }
    return out;
}

std::vector<std::string> titles(Shown& shown) {
    std::vector<std::string> out;
    for (const auto& n : shown.list()) out.push_back(n.title);
    return out;
}

TEST(GotifyListener, ASilentLinkIsDroppedAfterTheIdleLimitAndTriedAgain) {
    GotifyServer server;
    server.plan(json::array({
        // A link that died without a close: nothing comes, and our pings go unanswered.
        {{"frames", json::array({text(gotify_frame("before", "b", 1)), {{"stall", 6}}})}},
        // Quiet for longer than the limit, but alive: its pongs keep the stream open.
        {{"frames", json::array({{{"sleep", 2.5}}, text(gotify_frame("after", "a", 1))})},
         {"then", "close"}},
    }));
    Listen l;
    l.parts.idle_limit = std::chrono::seconds(1);
    Schedule s(l.parts);
    ASSERT_TRUE(save_gotify_settings(s.config.path(), listening(server.base(), "C1")));
    const auto start = Clock::now();
    EXPECT_EQ(statuses(s, 1), std::vector<std::string>{"Not connected: the server sent nothing "
                                                       "for 1 s"});
    const auto dropped_after = Clock::now() - start;
    EXPECT_GE(dropped_after, std::chrono::seconds(1));
    EXPECT_LT(dropped_after, std::chrono::seconds(8));
    EXPECT_EQ(statuses(s, 1),
              std::vector<std::string>{"Not connected: the server closed the stream"});
    EXPECT_EQ(titles(l.shown), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(requests(server).size(), 2u);
}

// The default limit on a clock of the test's own: a quiet stream is pinged a minute after the
// last frame, and one on which nothing at all comes is dropped after two.
TEST(GotifyListener, TheDefaultIdleLimitPingsAfterAMinuteAndDropsASilentLinkAfterTwo) {
    GotifyServer server;
    server.plan(json::array({
        {{"frames", json::array({{{"sleep", 60}}})}},  // quiet, but answers pings
        {{"frames", json::array({{{"stall", 60}}})}},  // a link that died: no pongs
    }));
    const auto start = Clock::now();
    auto now = start;
    const ListenerParts defaults;
    const auto open = [&] {
        auto a = parse_ws_address(stream_address(server.base()));
        EXPECT_TRUE(a);
        now = start;
        return StreamConnection::open(*a, "C1", std::chrono::seconds(10), defaults.idle_limit,
                                      [&now] { return now; });
    };
    const auto pinged = [&] {
        std::size_t n = 0;
        for (const auto& e : server.log()) n += e.contains("pinged");
        return n;
    };
    using Kind = StreamConnection::Event::Kind;
    const auto slice = std::chrono::milliseconds(50);
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    {
        auto quiet = open();
        ASSERT_TRUE(quiet) << quiet.error().text();
        now = start + seconds(60) - milliseconds(1);
        EXPECT_EQ((*quiet)->next(slice).kind, Kind::Nothing);
        now = start + seconds(60);
        EXPECT_EQ((*quiet)->next(slice).kind, Kind::Nothing);
        ASSERT_TRUE(server.wait_log([&](const json&) { return pinged() == 1; }));
        // The pong is taken while the clock still says 60 s: a sign of life then.
        EXPECT_EQ((*quiet)->next(slice).kind, Kind::Nothing);
        // Had the ping gone out before the minute, the link would count as dead by now.
        now = start + seconds(180) - milliseconds(1);
        EXPECT_EQ((*quiet)->next(slice).kind, Kind::Nothing);
        (*quiet)->close();
    }
    {
        auto silent = open();
        ASSERT_TRUE(silent) << silent.error().text();
        for (milliseconds at : {milliseconds(seconds(60)), seconds(120) - milliseconds(1)}) {
            now = start + at;
            EXPECT_EQ((*silent)->next(slice).kind, Kind::Nothing) << at.count();
        }
        now = start + seconds(120);
        const auto dropped = (*silent)->next(slice);
        EXPECT_EQ(dropped.kind, Kind::Failed);
        EXPECT_EQ(dropped.text, "the server sent nothing for 120 s");
    }
}

TEST(GotifyListener, AMessageOverOneMebibyteEndsTheConnection) {
    GotifyServer server;
    server.plan(json::array({
        {{"frames", json::array({{{"long", 1 << 20}},
                                 text(gotify_frame("fits", "f", 1)),
                                 {{"long", 2 << 20}},
                                 text(gotify_frame("never", "n", 1))})},
         {"then", "close"}},
        // 2 MiB in fragments of a message that never ends: the bound holds before its end.
        {{"frames", json::array({{{"fragments", {32, 64 * 1024}}}})}},
        {{"frames", json::array({text(gotify_frame("again", "a", 1))})}, {"then", "close"}},
    }));
    Listen l;
    Schedule s(l.parts);
    ASSERT_TRUE(save_gotify_settings(s.config.path(), listening(server.base(), "C1")));
    EXPECT_EQ(statuses(s, 3),
              (std::vector<std::string>{"Not connected: the server sent a message over 1 MiB",
                                        "Not connected: the server sent a message over 1 MiB",
                                        "Not connected: the server closed the stream"}));
    EXPECT_EQ(titles(l.shown), (std::vector<std::string>{"fits", "again"}));
    // The first two streams were ended by us, while the server was still sending.
    for (const int n : {0, 1}) {
        EXPECT_TRUE(server.wait_log([n](const json& log) {
            for (const auto& e : log)
                if (e.value("n", -1) == n && e.contains("end")) return true;
            return false;
        })) << n;
    }
}

}  // namespace
}  // namespace vorn::app
