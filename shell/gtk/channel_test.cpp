// Backend to page through the real web view: channel messages and events, their order, and
// a reloaded page that must not see what was meant for the page before it.

#include <gtest/gtest.h>
#include <malloc.h>

#include <mutex>
#include <thread>

#include "args.h"
#include "typed.h"
#include "harness.h"

namespace vorn::test {
namespace {

using shell::Args;
using shell::Call;
using shell::Channel;
using shell::RunOn;
using Json = nlohmann::json;
using PageJson = shell::Json;

std::vector<std::uint8_t> pattern(std::size_t size, std::size_t& next) {
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(next++ % 251);
    return out;
}

struct Held {
    std::mutex mutex;
    Channel channel;
};

shell::CommandTable channel_commands(Held* held) {
    shell::CommandTable t;
    // Sends byte messages of the given sizes, then {"exit":0}, from a worker.
    t.add("stream", RunOn::Async, shell::none([](const Call& c) -> core::Result<PageJson> {
        Args a(c);
        auto ch = a.get<Channel>("events");
        if (!ch) return ch.error();
        auto sizes = a.get<PageJson>("sizes");
        if (!sizes) return sizes.error();
        std::size_t next = 0;
        for (const auto& size : *sizes) ch->send_bytes(pattern(size.get<std::size_t>(), next));
        ch->send_json(PageJson{{"exit", 0}});
        return PageJson(nullptr);
    }));
    // Channel messages and events from one thread, alternating.
    t.add("mixed", RunOn::Async, shell::none([](const Call& c) -> core::Result<PageJson> {
        auto ch = Args(c).get<Channel>("events");
        if (!ch) return ch.error();
        for (int i = 1; i <= 6; i += 2) {
            ch->send_json(PageJson{{"n", i}});
            c.app()->emit("tick", i + 1);
        }
        return PageJson(nullptr);
    }));
    t.add("hold", RunOn::Sync, shell::none([held](const Call& c) -> core::Result<PageJson> {
        auto ch = Args(c).get<Channel>("events");
        if (!ch) return ch.error();
        std::lock_guard lock(held->mutex);
        held->channel = *ch;
        return PageJson(nullptr);
    }));
    return t;
}

// Collects a channel's messages in window.got until an {"exit":..} message arrives.
const char* collect_stream = R"JS(
  const got = [];
  let next = 0, intact = true;
  await new Promise((resolve, reject) => {
    const ch = new vornShell.Channel();
    ch.onmessage = (m) => {
      if (m instanceof ArrayBuffer) {
        const bytes = new Uint8Array(m);
        for (const b of bytes) if (b !== (next++ % 251)) intact = false;
        got.push(m.byteLength);
      } else {
        got.push(m);
        if ('exit' in m) resolve();
      }
    };
    vornShell.invoke('stream', {events: ch, sizes: SIZES}).catch(reject);
  });
  return {got, intact};
)JS";

std::string with_sizes(const std::string& sizes) {
    std::string body = collect_stream;
    body.replace(body.find("SIZES"), 5, sizes);
    return body;
}

TEST(ShellChannel, BytesArriveInOrderAsArrayBuffersOfAtMostOneChunk) {
    Held held;
    ShellRun shell;
    shell.app().set_commands(channel_commands(&held));
    shell.run([](ShellRun& s) {
        Json r = s.eval("main", with_sizes("[5, 16384, 40000, 1]"));
        EXPECT_EQ(r["got"], Json::parse(R"([5, 16384, 16384, 16384, 7232, 1, {"exit": 0}])"));
        EXPECT_EQ(r["intact"], true);
        // A flood larger than one delivery batch keeps its order and its bytes.
        Json many = s.eval("main", with_sizes("Array(200).fill(16384)"));
        EXPECT_EQ(many["got"].size(), 201u);
        EXPECT_EQ(many["intact"], true);
        EXPECT_EQ(many["got"].back(), Json({{"exit", 0}}));
    });
}

// What the page has been handed is freed: a terminal's output must not pile up in the app.
TEST(ShellChannel, DeliveredOutputIsFreed) {
    Held held;
    ShellRun shell;
    shell.app().set_commands(channel_commands(&held));
    shell.run([](ShellRun& s) {
        const auto in_use = [] {
            const struct mallinfo2 m = ::mallinfo2();
            return m.uordblks + m.hblkhd;
        };
        // A first flood, so that whatever the path keeps for good is kept before counting.
        ASSERT_EQ(s.eval("main", with_sizes("Array(64).fill(16384)"))["intact"], true);
        const std::size_t before = in_use();
        Json r = s.eval("main", with_sizes("Array(2048).fill(16384)"));
        ASSERT_EQ(r["intact"], true);
        ASSERT_EQ(r["got"].size(), 2049u);
        const std::size_t after = in_use();
        // 32 MiB went through, as 43 MiB of base64.
        EXPECT_LT(after, before + 12 * 1024 * 1024) << "before " << before << ", after " << after;
    });
}

TEST(ShellChannel, ChannelMessagesAndEventsKeepTheirSendOrder) {
    Held held;
    ShellRun shell;
    shell.app().set_commands(channel_commands(&held));
    shell.run([](ShellRun& s) {
        Json r = s.eval("main", R"JS(
          const seen = [];
          const unlisten = await vornShell.event.listen('tick', (e) => seen.push(['e', e.payload]));
          await new Promise((resolve) => {
            const ch = new vornShell.Channel();
            ch.onmessage = (m) => { seen.push(['c', m.n]); if (m.n === 5) resolve(); };
            vornShell.invoke('mixed', {events: ch});
          });
          await new Promise((r) => setTimeout(r, 100));
          return seen;)JS");
        EXPECT_EQ(r, Json::parse(R"([["c",1],["e",2],["c",3],["e",4],["c",5],["e",6]])"));
    });
}

TEST(ShellChannel, EventsReachTheirListenersOnlyAndUnlistenStopsThem) {
    ShellRun shell;
    shell.run([](ShellRun& s) {
        shell::WindowOptions term;
        term.label = "terminal-1";
        term.page = "terminal.html";
        ASSERT_TRUE(s.app().create_window(term));
        ASSERT_TRUE(s.wait_loaded("terminal-1"));
        const char* listen = R"JS(
          window.seen = [];
          window.unlisten = await vornShell.event.listen('news', (e) => seen.push(e.payload));
          return true;)JS";
        ASSERT_EQ(s.eval("main", listen), true);
        ASSERT_EQ(s.eval("terminal-1", listen), true);

        s.app().emit_to("main", "news", PageJson{{"to", "main"}});
        s.app().emit("news", PageJson("all"));
        s.app().emit("other", PageJson("nobody listens"));
        s.pump(std::chrono::milliseconds(300));
        EXPECT_EQ(s.eval("main", "return seen;"), Json::parse(R"([{"to":"main"},"all"])"));
        EXPECT_EQ(s.eval("terminal-1", "return seen;"), Json::parse(R"(["all"])"));

        s.eval("main", "unlisten(); return 0;");
        s.app().emit("news", PageJson("late"));
        s.pump(std::chrono::milliseconds(300));
        EXPECT_EQ(s.eval("main", "return seen.length;"), 2);
        EXPECT_EQ(s.eval("terminal-1", "return seen.length;"), 2);
    });
}

TEST(ShellChannel, AReloadedPageGetsNoOutputOfThePageBefore) {
    Held held;
    ShellRun shell;
    shell.app().set_commands(channel_commands(&held));
    shell.run([&](ShellRun& s) {
        ASSERT_EQ(s.invoke("main", "vornShell.invoke('hold', {events: new vornShell.Channel()})"),
                  Json({{"ok", nullptr}}));
        const std::uint8_t bytes[] = {1, 2, 3};
        EXPECT_TRUE(held.channel.send_bytes(bytes));

        s.eval("main", "location.reload(); return 0;");
        s.pump(std::chrono::milliseconds(200));
        ASSERT_TRUE(s.wait_loaded("main"));
        // The new page's first channel has the same id as the old page's.
        ASSERT_EQ(s.eval("main", R"JS(
          window.got = [];
          window.ch = new vornShell.Channel();
          ch.onmessage = (m) => got.push(m instanceof ArrayBuffer ? m.byteLength : m);
          return ch.id;)JS"),
                  1);
        Channel old = held.channel;
        EXPECT_FALSE(old.send_bytes(bytes));
        EXPECT_FALSE(old.send_json(PageJson{{"exit", 1}}));
        s.app().emit("tick", 1);  // nobody listens in the new page
        s.pump(std::chrono::milliseconds(300));
        EXPECT_EQ(s.eval("main", "return got;"), Json::array());

        ASSERT_EQ(s.invoke("main", "vornShell.invoke('hold', {events: ch})"),
                  Json({{"ok", nullptr}}));
        EXPECT_TRUE(held.channel.send_bytes(bytes));
        EXPECT_TRUE(
            s.wait_until([&] { return s.eval("main", "return got;") == Json::array({3}); }));
    });
}

// A page that opens a channel per session (the terminal does, at each reconnect) must be able
// to let the old ones go.
TEST(ShellChannel, AClosedChannelGetsNothingMoreAndIsLetGo) {
    Held held;
    ShellRun shell;
    shell.app().set_commands(channel_commands(&held));
    shell.run([&](ShellRun& s) {
        ASSERT_EQ(s.eval("main", R"JS(
          window.got = [];
          const ch = new vornShell.Channel();
          ch.onmessage = (m) => got.push(m);
          await vornShell.invoke('hold', {events: ch});
          ch.close();
          return true;)JS"),
                  true);
        const std::uint8_t bytes[] = {1, 2, 3};
        EXPECT_TRUE(held.channel.send_bytes(bytes));
        EXPECT_TRUE(held.channel.send_json(PageJson{{"exit", 1}}));
        // A stream on a fresh channel comes after them, so they have been delivered by its end.
        EXPECT_EQ(s.eval("main", with_sizes("[3]"))["got"], Json::parse(R"([3, {"exit": 0}])"));
        EXPECT_EQ(s.eval("main", "return got;"), Json::array());

        // Closed channels whose handlers hold a megabyte each: the engine's collections, which
        // allocation brings on, take them.
        const Json freed = s.eval("main", R"JS(
          let freed = 0;
          const registry = new FinalizationRegistry(() => freed++);
          (() => {
            for (let i = 0; i < 64; i++) {
              const ch = new vornShell.Channel();
              const kept = new ArrayBuffer(1 << 20);
              ch.onmessage = () => kept.byteLength;
              registry.register(ch, i);
              ch.close();
            }
          })();
          const churn = [];
          for (let round = 0; round < 200 && freed < 32; round++) {
            for (let i = 0; i < 16; i++) churn[i % 4] = new ArrayBuffer(4 << 20);
            await new Promise((r) => setTimeout(r, 0));
          }
          return freed;)JS");
        EXPECT_GE(freed, 32);
    });
}

TEST(ShellChannel, ForgedAndMalformedChannelsAreHarmless) {
    Held held;
    ShellRun shell;
    shell.app().set_commands(channel_commands(&held));
    shell.run([](ShellRun& s) {
        // A channel id the page never made: the messages are dropped in the page.
        EXPECT_EQ(
            s.invoke("main",
                     "vornShell.invoke('stream', {events: {__vornChannel: 999}, sizes: [10]})"),
            Json({{"ok", nullptr}}));
        struct Case {
            const char* events;
            const char* error;
        } cases[] = {
            {"'abc'", "invalid type: string \"abc\", expected a channel made by vornShell.Channel"},
            {"{__vornChannel: -1}",
             "invalid channel id -1, expected a channel made by vornShell.Channel"},
            {"{__vornChannel: 2 ** 40}",
             "invalid channel id 1099511627776, expected a channel made by vornShell.Channel"},
            {"{__vornChannel: 1, extra: 2}",
             "invalid type: map, expected a channel made by vornShell.Channel"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.events);
            Json r = s.invoke("main", std::string("vornShell.invoke('stream', {events: ") +
                                          c.events + ", sizes: []})");
            EXPECT_EQ(r["err"],
                      std::string("invalid args `events` for command `stream`: ") + c.error);
        }
        EXPECT_EQ(s.eval("main", with_sizes("[3]"))["got"], Json::parse(R"([3, {"exit": 0}])"));
    });
}

}  // namespace
}  // namespace vorn::test
