// Backend to page through the stand-in runtime: a channel's bytes in chunks beside the batch
// text, its JSON messages, the answer after them, and events to one window or to all.

#include <gtest/gtest.h>

#include "args.h"
#include "standin_run.h"
#include "text.h"
#include "typed.h"

namespace vorn::test {
namespace {

using WinShellChannel = StandInTest;

using Json = nlohmann::json;
using shell::Args;
using shell::Call;
using shell::Channel;
using shell::RunOn;
using PageJson = shell::Json;

// Checks what the backend sends to pages: a channel's bytes and messages, the answer that follows
// them, and events. Commands run by a posted call fill the window's outbox, and the tests take the
// delivered batches apart into elements, each with its document's tag and the chunks beside it. A
// document must have sent a message before anything can reach it, so the tests post a call first
// and wait for its answer.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    // Values run from 0 to 250 and start again: byte 250 is 250, byte 251 is 0. The period divides
    // no power of two, so swapped chunks of such a size would not look alike.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
    return out;
}

shell::CommandTable channel_commands() {
    shell::CommandTable t;
    t.add("stream", RunOn::Async, shell::none([](const Call& c) -> core::Result<PageJson> {
              auto ch = Args(c).get<Channel>("events");
              if (!ch) return ch.error();
              // Bytes, message and answer go through one outbox under one load, which is what
              // keeps them in this order.
              ch->send_bytes(pattern(40000));
              ch->send_json(PageJson{{"exit", 0}});
              return PageJson("done");
          }));
    t.add("echo", RunOn::Sync,
          shell::none([](const Call& c) -> core::Result<PageJson> { return c.args(); }));
    return t;
}

TEST_F(WinShellChannel, BytesComeInChunksInOrderThenTheMessageThenTheAnswer) {
    StandInRun shell;
    shell.app().set_commands(channel_commands());
    auto code = shell.run([](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        // The channel number 3 differs from the call's id 1, so a mix-up of the two would show.
        s.post(0, call_text("doc", 1, "stream", {{"events", {{"__vornChannel", 3}}}}));
        // The answer is the last thing sent, so once it is here the elements below are complete.
        ASSERT_EQ(s.reply(0, 1), Json({{"ok", "done"}}));

        std::vector<std::uint8_t> bytes;
        std::vector<Json> rest;
        for (const Element& e : s.elements(0)) {
            EXPECT_EQ(e.tag, "doc");
            // A bytes element is ["c", channel, "b", index]; the index picks the base64 chunk from
            // the same batch, not from the whole stream.
            if (e.value[0] == "c" && e.value[2] == "b") {
                EXPECT_EQ(e.value[1], 3);
                const auto decoded =
                    core::base64_decode(e.chunks.at(e.value[3].get<std::size_t>()));
                ASSERT_TRUE(decoded);
                const std::vector<std::uint8_t> chunk(decoded->begin(), decoded->end());
                // The limit is held against the decoded bytes; the base64 text is about a third
                // longer.
                EXPECT_LE(chunk.size(), shell::channel_chunk_limit);
                EXPECT_TRUE(rest.empty()) << "bytes after the message or the answer";
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            } else {
                rest.push_back(e.value);
            }
        }
        EXPECT_EQ(bytes, pattern(40000));
        EXPECT_EQ(rest, (std::vector<Json>{Json::parse(R"(["c", 3, "j", {"exit": 0}])"),
                                           Json::parse(R"(["r", 1, {"ok": "done"}])")}));
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST_F(WinShellChannel, EventsGoToOneWindowOrToAll) {
    StandInRun shell;
    shell.app().set_commands(channel_commands());
    auto code = shell.run([](StandInRun& s) {
        shell::WindowOptions terminal;
        terminal.label = "terminal-1";
        terminal.page = "terminal.html?project=x";
        // Windows are made on the UI thread only. A failed assertion in here leaves just this
        // lambda, and the test goes on to the wait below.
        s.on_ui([&] { ASSERT_TRUE(s.app().create_window(terminal)); });
        ASSERT_TRUE(s.control().wait_views(2, 20000));
        // A view exists before its page is loaded, so the count of views alone would be too early
        // to read the navigations.
        ASSERT_TRUE(s.wait_until([&] { return !s.control().view(1).navigations.empty(); }));
        EXPECT_EQ(s.control().view(1).navigations,
                  std::vector<std::string>{"http://vorn.localhost/terminal.html?project=x"});

        ASSERT_TRUE(s.open(0));
        ASSERT_TRUE(s.open(1, "http://vorn.localhost/terminal.html?project=x"));
        // These calls bind each document's tag; until then deliver drops whatever is meant for the
        // window.
        s.post(0, call_text("main-doc", 1, "echo"));
        s.post(1, call_text("terminal-doc", 1, "echo"), "http://vorn.localhost/terminal.html");
        ASSERT_EQ(s.reply(0, 1), Json({{"ok", Json::object()}}));
        ASSERT_EQ(s.reply(1, 1), Json({{"ok", Json::object()}}));

        // Sent before the event to all: when that one has reached view 0, a stray copy of this one
        // would already be there.
        s.app().emit_to("terminal-1", "only", Json{{"n", 1}});
        s.app().emit("all", "é");
        auto events = [&](int view) {
            std::vector<Json> out;
            for (const Element& e : s.elements(view))
                if (e.value[0] == "e") out.push_back(e.value);
            return out;
        };
        auto is_all = [](const Element& e) { return e.value[0] == "e" && e.value[1] == "all"; };
        ASSERT_TRUE(s.wait_element(0, is_all));
        ASSERT_TRUE(s.wait_element(1, is_all));
        EXPECT_EQ(events(0), (std::vector<Json>{Json::parse(R"(["e", "all", "é"])")}));
        EXPECT_EQ(events(1), (std::vector<Json>{Json::parse(R"(["e", "only", {"n": 1}])"),
                                                Json::parse(R"(["e", "all", "é"])")}));
        for (const Element& e : s.elements(1)) EXPECT_EQ(e.tag, "terminal-doc");
        // The batch text itself is ASCII: the page parses it whatever its encoding.
        for (const std::string& text : s.control().posted(1))
            for (char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    });
    ASSERT_TRUE(code) << code.error().text();
}

}  // namespace
}  // namespace vorn::test
