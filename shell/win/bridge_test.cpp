// Calls from pages through the stand-in runtime's web messages: answers by id to the calling
// document, the dispatcher's texts, refused senders, and documents that are gone.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "args.h"
#include "standin_run.h"
#include "typed.h"

namespace vorn::test {
namespace {

using WinShellBridge = StandInTest;

using Json = nlohmann::json;
using shell::Args;
using shell::Call;
using shell::RunOn;
using PageJson = shell::Json;

// Sends calls to the shell the way a page does and checks what comes back, or that nothing does. A
// test hands over a command table before the run starts; its run callback then opens the page in
// view 0, posts texts in the page's name and waits for answers by id. Commands and test body share
// one state: an atomic count of the echo calls that ran, and the held calls under a mutex. The
// table keeps a plain pointer to that state, so a test declares it before the run and it is
// destroyed after it.
struct Counts {
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::vector<Call> held;
};

shell::CommandTable bridge_commands(Counts* counts) {
    shell::CommandTable t;
    t.add("echo", RunOn::Sync, shell::none([counts](const Call& c) -> core::Result<PageJson> {
              // Counted in echo alone, so a count of zero says nothing about the other commands.
              ++counts->ran;
              return c.args();
          }));
    t.add("window", RunOn::Sync, shell::none([](const Call& c) -> core::Result<PageJson> {
              return PageJson(c.window());
          }));
    t.add("resize", RunOn::Sync, shell::none([](const Call& c) -> core::Result<PageJson> {
              Args a(c);
              auto id = a.get<std::uint32_t>("id");
              if (!id) return id.error();
              return PageJson(*id);
          }));
    // Answers only once four calls run at the same time: each asynchronous call has a worker.
    t.add("meet", RunOn::Async, shell::none([](const Call& c) -> core::Result<PageJson> {
              // Static, so the count goes on from one run to the next in the same process; the
              // test below for that reason asks for a multiple of four, not for four itself.
              static std::mutex m;
              static std::condition_variable cv;
              static int arrived = 0;
              std::unique_lock lock(m);
              ++arrived;
              cv.notify_all();
              // The wait gives the lock up, which lets the other calls arrive. The fourth makes 4
              // % 4 == 0, passes at once and has already woken the other three. A fifth call could
              // spoil the count before they look, so calls must come in fours. With too few
              // workers the time limit turns a hang into an error.
              if (!cv.wait_for(lock, std::chrono::seconds(20), [] { return arrived % 4 == 0; }))
                  return core::CoreError::message("the calls did not run at the same time");
              return PageJson(c.args().value("n", 0));
          }));
    // Answered later, by the test.
    t.add("hold", RunOn::Sync, shell::none([counts](const Call& c) -> core::Result<PageJson> {
              std::lock_guard lock(counts->mutex);
              counts->held.push_back(c);
              // The null below only fills the return type; the answer comes from the copy in held,
              // when the test resolves it.
              c.keep();
              return PageJson(nullptr);
          }));
    return t;
}

TEST_F(WinShellBridge, AnAnswerGoesToTheCallersDocumentUnderItsId) {
    Counts counts;
    StandInRun shell;
    shell.app().set_commands(bridge_commands(&counts));
    auto code = shell.run([](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        const std::string tag = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
        // The accented letter must survive the way back, where the batch text is plain ASCII and
        // carries it escaped.
        s.post(0, call_text(tag, 7, "echo", {{"a", {1, "x", nullptr}}, {"b", "é"}}));
        auto answer = s.wait_element(0, [](const Element& e) { return e.value[0] == "r"; });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->tag, tag);
        EXPECT_EQ(answer->value,
                  Json::parse(R"(["r", 7, {"ok": {"a": [1, "x", null], "b": "é"}}])"));
        // The same tag again: it is bound to the current load by now, so admit_tag finds it in the
        // map and lets the call through.
        s.post(0, call_text(tag, 8, "window"));
        EXPECT_EQ(s.reply(0, 8), Json({{"ok", "main"}}));
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST_F(WinShellBridge, AsyncCommandsOverlap) {
    Counts counts;
    StandInRun shell;
    shell.app().set_commands(bridge_commands(&counts));
    auto code = shell.run([](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        // All four are posted before any answer is awaited; waiting in between would leave the
        // first call alone until its time limit. Each sends ten times its id, so call 3 must get
        // 30 and an answer under the wrong id shows.
        for (int n = 1; n <= 4; ++n) s.post(0, call_text("doc-a", n, "meet", {{"n", n * 10}}));
        for (int n = 1; n <= 4; ++n) EXPECT_EQ(s.reply(0, n), Json({{"ok", n * 10}})) << n;
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST_F(WinShellBridge, RefusedCallsAreAnsweredWithTheirTexts) {
    Counts counts;
    StandInRun shell;
    shell.app().set_commands(bridge_commands(&counts));
    auto code = shell.run([&counts](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        // Left open after the id, so that a case can end it with text that is broken but still
        // says where the answer goes.
        const std::string head = "{\"doc\":\"doc-a\",\"id\":";
        // 17 MiB of argument against a limit of 16 MiB (16777216 bytes). The refusal still finds
        // its caller, because read_address needs just the start of the text.
        const std::string huge =
            call_text("doc-a", 8, "echo", {{"x", std::string(17 * 1024 * 1024, 'y')}});
        // Where read_call fails, on_message takes the id from read_address and answers with the
        // refusal; the other cases reach dispatch and fail there. The id 9007199254740991 is 2^53
        // - 1, the highest that read_address accepts.
        struct Case {
            std::string text;
            std::uint64_t id;
            std::string error;  // the start of the answer's text
        } cases[] = {
            {call_text("doc-a", 1, "nothing"), 1, "Command nothing not found"},
            {call_text("doc-a", 2, "resize", {{"cols", 80}}), 2,
             "invalid args `id` for command `resize`: missing field `id`"},
            {call_text("doc-a", 3, "resize", {{"id", "1"}}), 3,
             "invalid args `id` for command `resize`: invalid type: string \"1\", expected u32"},
            {head + "4,\"cmd\":\"echo\",\"args\":[1]}", 4,
             "the arguments of echo are not a JSON object"},
            {head + "5,\"cmd\":\"echo\",\"args\":{", 5, "the call is not valid JSON: "},
            {head + "6,\"cmd\":7}", 6, "the call names no command"},
            {head + "9007199254740991,\"cmd\":\"nothing\"}", 9007199254740991,
             "Command nothing not found"},
            {huge, 8,
             "the call is too large: " + std::to_string(huge.size()) + " bytes, at most 16777216"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text.substr(0, 80));
            s.post(0, c.text);
            const Json answer = s.reply(0, c.id);
            ASSERT_TRUE(answer.contains("err")) << answer.dump();
            // Compared by its beginning only, since the JSON case goes on with details of the
            // parse error that the test leaves open.
            EXPECT_EQ(answer["err"].get<std::string>().substr(0, c.error.size()), c.error);
        }
        EXPECT_EQ(counts.ran, 0);
        // Texts that do not say where the answer goes run nothing and get nothing.
        const std::size_t before = s.control().posted(0).size();
        // In turn: no tag, id 0, an id of 2^53, a fraction, a tag with a space, and no object at
        // all. In read_address the fraction fails because the digit 1 is followed by neither a
        // comma nor a closing brace.
        for (const std::string& text :
             {std::string(R"({"cmd":"echo","args":{}})"), head + "0,\"cmd\":\"echo\"}",
              head + "9007199254740992,\"cmd\":\"echo\"}", head + "1.5,\"cmd\":\"echo\"}",
              std::string(R"({"doc":"a b","id":1,"cmd":"echo"})"), std::string("[1,2]")})
            s.post(0, text);
        // A good call under the tag already bound closes the series: once it is answered, exactly
        // one more post and one run show that the six texts before it had no effect.
        s.post(0, call_text("doc-a", 20, "echo"));
        EXPECT_EQ(s.reply(0, 20), Json({{"ok", Json::object()}}));
        EXPECT_EQ(counts.ran, 1);
        EXPECT_EQ(s.control().posted(0).size(), before + 1);
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST_F(WinShellBridge, OnlyTheAppsOwnDocumentsAreHeard) {
    Counts counts;
    StandInRun shell;
    shell.app().set_commands(bridge_commands(&counts));
    auto code = shell.run([&counts](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        // Several are near misses of the app's own address: a longer host name, a port, and the
        // app's host placed as the user name before another host.
        const char* refused[] = {"https://evil.example/",
                                 "http://vorn.localhost.evil/",
                                 "http://vorn.localhost:8080/",
                                 "file:///C:/page.html",
                                 "about:blank",
                                 "http://vorn.localhost@evil.example/",
                                 ""};
        std::uint64_t id = 1;
        for (const char* source : refused) {
            SCOPED_TRACE(source);
            s.post(0, call_text("doc-a", id++, "echo"), source);
            // The drop form takes another path in on_message, but the source is checked before the
            // text is even read, so neither form can bind the tag.
            s.post(0, R"({"doc":"doc-a","drop":true})", source, {"C:\\secret.txt"});
        }
        EXPECT_EQ(counts.ran, 0);
        EXPECT_TRUE(s.control().posted(0).empty());
        // The same from the app's page runs, and its tag is the first the shell bound.
        s.post(0, call_text("doc-a", id, "echo"), "http://vorn.localhost/index.html?x#y");
        // Seven sources have used ids 1 to 7, so this is id 8 and cannot be mistaken for an answer
        // to a refused call.
        EXPECT_EQ(s.reply(0, id), Json({{"ok", Json::object()}}));
        EXPECT_EQ(counts.ran, 1);
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST_F(WinShellBridge, ANewDocumentGetsNothingMeantForTheOneBefore) {
    Counts counts;
    StandInRun shell;
    shell.app().set_commands(bridge_commands(&counts));
    auto code = shell.run([&counts](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        // Leaves call 1 of the first document open across the navigation; its reply guard keeps
        // the load it was made in.
        s.post(0, call_text("old", 1, "hold"));
        s.post(0, call_text("old", 2, "echo"));
        EXPECT_EQ(s.reply(0, 2), Json({{"ok", Json::object()}}));
        // The answer to call 2 does not show that the held call is stored, so the test looks for
        // it under the mutex.
        ASSERT_TRUE(s.wait_until([&] {
            std::lock_guard lock(counts.mutex);
            return counts.held.size() == 1;
        }));

        ASSERT_TRUE(s.open(0));
        const std::size_t posted = s.control().posted(0).size();
        // The old document's answer, events before the new one spoke, and its own late calls
        // reach nobody.
        {
            std::lock_guard lock(counts.mutex);
            counts.held[0].resolve("late");
        }
        s.app().emit("tick", 1);
        // The map of seen tags still ties this one to the earlier load, so admit_tag refuses it.
        // Without that entry it would be taken for the new document's first message and bound.
        s.post(0, call_text("old", 3, "echo"));
        // The new document speaks: its tag is bound, and only its own answers reach it.
        s.post(0, call_text("new", 1, "echo", {{"n", 1}}));
        // Both documents used id 1, so the value matters here: n is 1, not the late text.
        EXPECT_EQ(s.reply(0, 1), Json({{"ok", {{"n", 1}}}}));
        s.app().emit("tick", 2);
        ASSERT_TRUE(s.wait_element(0, [](const Element& e) { return e.value[0] == "e"; }));

        std::vector<Element> after;
        const std::vector<Element> all = s.elements(0);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].tag == "new") after.push_back(all[i]);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].value, Json::parse(R"(["r", 1, {"ok": {"n": 1}}])"));
        EXPECT_EQ(after[1].value, Json::parse(R"(["e", "tick", 2])"));
        for (const Element& e : all) EXPECT_TRUE(e.tag == "old" || e.tag == "new") << e.tag;
        // One post for the answer and one for the event. They cannot share a batch, because the
        // answer was awaited before the event was emitted.
        EXPECT_EQ(s.control().posted(0).size(), posted + 2);
        // Call 2 of the old document and call 1 of the new one; the old document's call 3 would
        // have made it three.
        EXPECT_EQ(counts.ran, 2);
    });
    ASSERT_TRUE(code) << code.error().text();
}

// A navigation that the runtime starts but never commits (the response is a file) leaves the
// page shown, and that page's calls keep working.
TEST_F(WinShellBridge, ANavigationThatEndsInADownloadLeavesThePageItsCalls) {
    Counts counts;
    StandInRun shell;
    shell.app().set_commands(bridge_commands(&counts));
    auto code = shell.run([](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        s.post(0, call_text("doc-a", 1, "echo", {{"n", 1}}));
        EXPECT_EQ(s.reply(0, 1), Json({{"ok", {{"n", 1}}}}));
        EXPECT_TRUE(s.control().download(0, "http://vorn.localhost/main.js"));
        // Accepted only if the load is unchanged: had the download counted as a new document, the
        // tag would belong to an earlier load and the call would be dropped.
        s.post(0, call_text("doc-a", 2, "echo", {{"n", 2}}));
        EXPECT_EQ(s.reply(0, 2), Json({{"ok", {{"n", 2}}}}));
    });
    ASSERT_TRUE(code) << code.error().text();
}

// The page's transport posts strings only; a value of any other kind has no text to read.
TEST_F(WinShellBridge, AMessageThatIsNoStringRunsNothing) {
    Counts counts;
    StandInRun shell;
    shell.app().set_commands(bridge_commands(&counts));
    auto code = shell.run([&counts](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        // The text is a valid call in itself, so it is the kind of the value alone that stops it,
        // when reading it as a string fails.
        s.control().post_value(0, app_page, call_text("doc-a", 1, "echo"));
        s.post(0, call_text("doc-a", 2, "echo"));
        EXPECT_EQ(s.reply(0, 2), Json({{"ok", Json::object()}}));
        EXPECT_EQ(counts.ran, 1);
        // (an answer to the first would have come before the second's)
        for (const Element& e : s.elements(0)) EXPECT_NE(e.value[1], 1) << e.value.dump();
    });
    ASSERT_TRUE(code) << code.error().text();
}

}  // namespace
}  // namespace vorn::test
