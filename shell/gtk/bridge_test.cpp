// Calls from pages through the real web view: answers, the dispatcher's texts, bad input.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "args.h"
#include "typed.h"
#include "harness.h"

namespace vorn::test {
namespace {

using shell::Args;
using shell::Call;
using Json = nlohmann::json;
using shell::RunOn;
using PageJson = shell::Json;

// A fresh table per test, covering each way a handler can end: a value, an error, an exception. A
// caller that passes async_thread learns which thread ran "meet", and must keep that variable
// alive until the calls are over.
shell::CommandTable test_commands(std::thread::id* async_thread = nullptr) {
    shell::CommandTable t;
    t.add("echo", RunOn::Sync, shell::none([](const Call& c) -> core::Result<PageJson> { return c.args(); }));
    t.add("fail", RunOn::Sync, shell::none([](const Call&) -> core::Result<PageJson> {
        return core::CoreError::message("boom text");
    }));
    t.add("window", RunOn::Sync,
          shell::none([](const Call& c) -> core::Result<PageJson> { return PageJson(c.window()); }));
    t.add("throws", RunOn::Sync, shell::none([](const Call&) -> core::Result<PageJson> {
        throw std::runtime_error("library trouble");
    }));
    // The arguments are read one after the other and the first bad one is returned, so with both
    // wrong the error names id.
    t.add("resize", RunOn::Sync, shell::none([](const Call& c) -> core::Result<PageJson> {
        Args a(c);
        auto id = a.get<std::uint32_t>("id");
        if (!id) return id.error();
        auto cols = a.get<std::uint16_t>("cols");
        if (!cols) return cols.error();
        return PageJson{{"id", *id}, {"cols", *cols}};
    }));
    // Returns only once four calls run at the same time (or fails after a while): the proof
    // that each asynchronous call has a worker of its own.
    t.add("meet", RunOn::Async, shell::none([async_thread](const Call& c) -> core::Result<PageJson> {
        // Static, so the four calls share them. The count is never reset: once it has reached
        // four, a later "meet" in the same process passes without waiting.
        static std::mutex m;
        static std::condition_variable cv;
        static int arrived = 0;
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        // Waiting releases the mutex, which lets the other calls in to be counted. With fewer than
        // four workers the count stays short and the command fails after 30 seconds instead of
        // hanging.
        if (!cv.wait_for(lock, std::chrono::seconds(30), [] { return arrived >= 4; }))
            return core::CoreError::message("the calls did not run at the same time");
        // Written under the mutex, so the four calls do not race; the last one's id remains.
        if (async_thread) *async_thread = std::this_thread::get_id();
        return PageJson(c.args().value("n", 0));
    }));
    return t;
}

TEST(ShellBridge, InvokeResolvesWithJsonAndRejectsWithThePlainText) {
    ShellRun shell;
    shell.app().set_commands(test_commands());
    shell.run([](ShellRun& s) {
        // Nested arrays, a null and an inner object come back unchanged, which covers both
        // directions of the trip.
        EXPECT_EQ(s.invoke("main", "vornShell.invoke('echo', {a: [1, 'x', null], b: {c: true}})"),
                  Json({{"ok", {{"a", {1, "x", nullptr}}, {"b", {{"c", true}}}}}}));
        // A call without arguments reaches the handler as an empty object, not as null.
        EXPECT_EQ(s.invoke("main", "vornShell.invoke('echo')"), Json({{"ok", Json::object()}}));
        EXPECT_EQ(s.invoke("main", "vornShell.invoke('fail', {})"),
                  Json({{"err", "boom text"}, {"type", "string"}}));
        EXPECT_EQ(s.invoke("main", "vornShell.invoke('window', {})"), Json({{"ok", "main"}}));
        // An exception from a handler must end as an ordinary rejection that names the command,
        // not bring down the app.
        EXPECT_EQ(
            s.invoke("main", "vornShell.invoke('throws', {})"),
            Json({{"err", "the command throws failed: library trouble"}, {"type", "string"}}));
    });
}

TEST(ShellBridge, UnknownCommandsAndBadArgumentsGetTheDispatchersTexts) {
    ShellRun shell;
    shell.app().set_commands(test_commands());
    shell.run([](ShellRun& s) {
        // 'Echo' shows that names are matched by case. The resize calls then go wrong one at a
        // time: a missing field, 70000 above the 65535 a u16 holds, a string for a number, and a
        // fraction.
        struct Case {
            const char* call;
            const char* error;
        } cases[] = {
            {"vornShell.invoke('Echo', {})", "Command Echo not found"},
            {"vornShell.invoke('nothing', {})", "Command nothing not found"},
            {"vornShell.invoke('resize', {cols: 80})",
             "invalid args `id` for command `resize`: missing field `id`"},
            {"vornShell.invoke('resize', {id: 1, cols: 70000})",
             "invalid args `cols` for command `resize`: invalid value: integer `70000`, expected "
             "u16"},
            {"vornShell.invoke('resize', {id: '1', cols: 80})",
             "invalid args `id` for command `resize`: invalid type: string \"1\", expected u32"},
            {"vornShell.invoke('resize', {id: 1, cols: 1.5})",
             "invalid args `cols` for command `resize`: invalid type: floating point `1.5`, "
             "expected u16"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.call);
            EXPECT_EQ(s.invoke("main", c.call), Json({{"err", c.error}, {"type", "string"}}));
        }
    });
}

TEST(ShellBridge, AsyncCommandsRunOnTheirOwnWorkersAndOverlap) {
    // Declared before the shell so that it is destroyed after it, since the command table keeps a
    // pointer to it.
    std::thread::id worker;
    ShellRun shell;
    shell.app().set_commands(test_commands(&worker));
    shell.run([&](ShellRun& s) {
        Json r =
            s.invoke("main", "Promise.all([1, 2, 3, 4].map(n => vornShell.invoke('meet', {n})))");
        // Promise.all keeps the order of the calls, so the numbers match whichever worker finishes
        // first.
        EXPECT_EQ(r, Json({{"ok", {1, 2, 3, 4}}}));
        // A default id would mean that no worker wrote its own; the next check rules out the
        // thread running this callback.
        EXPECT_NE(worker, std::thread::id());
        EXPECT_NE(worker, std::this_thread::get_id());
    });
}

TEST(ShellBridge, MalformedAndHugeCallsAreRefusedClearly) {
    ShellRun shell;
    shell.app().set_commands(test_commands());
    shell.run([](ShellRun& s) {
        // Posts straight to the message handler, since vornShell.invoke builds a well-formed call
        // itself. The two open parentheses are closed where a case is put in.
        const std::string post = "JSON.parse(await window.webkit.messageHandlers.vorn.postMessage(";
        // Each message is JavaScript source. 42 is a number and is refused before parsing; the
        // quoted ones are strings and fail in read_call. The last is well-formed JSON, but its 500
        // nested arrays must be refused with the same opening words as broken text.
        struct Case {
            std::string message;
            Json reply;
        } cases[] = {
            {"42", {{"err", "the call is not a JSON text"}}},
            {"'{\"cmd\": \"echo\", '", {{"err", "the call is not valid JSON: "}}},
            {"'[1, 2]'", {{"err", "the call names no command"}}},
            {"'{\"cmd\": 7}'", {{"err", "the call names no command"}}},
            {"'{\"cmd\": \"echo\", \"args\": [1]}'",
             {{"err", "the arguments of echo are not a JSON object"}}},
            {"'{\"cmd\": \"echo\", \"args\": {\"a\":' + '['.repeat(500) + ']'.repeat(500) + '}}'",
             {{"err", "the call is not valid JSON: "}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message);
            Json reply = s.eval("main", "return " + post + c.message + "));");
            std::string want = c.reply["err"];
            // An assertion, because reading "err" from a reply without it would throw on the
            // conversion to a string and hide the reply.
            ASSERT_TRUE(reply.contains("err")) << reply.dump();
            std::string got = reply["err"];
            // Parser texts are the library's; only their start is ours.
            EXPECT_EQ(got.substr(0, want.size()), want);
        }
        // Nothing broke: the page still calls as before.
        EXPECT_EQ(s.invoke("main", "vornShell.invoke('echo', {n: 1})"), Json({{"ok", {{"n", 1}}}}));
        // Values the page cannot send are refused in the page.
        Json cyclic = s.invoke(
            "main", "(() => { const a = {}; a.a = a; return vornShell.invoke('echo', a); })()");
        EXPECT_EQ(cyclic["type"], "string");
        // Finding the text at position 0 is a prefix check; what follows is the script engine's
        // own wording.
        EXPECT_EQ(std::string(cyclic["err"]).rfind("the arguments cannot be sent: ", 0), 0u);
    });
}

TEST(ShellBridge, AHugeCallIsRefusedBeforeItIsRead) {
    ShellRun shell;
    shell.app().set_commands(test_commands());
    shell.run([](ShellRun& s) {
        // The wrapping {"cmd":"echo","args":{"x":""}} is 30 bytes, and 17 * 1024 * 1024 is
        // 17825792, which gives the 17825822 in the message; the limit is 16 MiB.
        EXPECT_EQ(
            s.eval("main",
                   "return JSON.parse(await window.webkit.messageHandlers.vorn.postMessage("
                   "JSON.stringify({cmd: 'echo', args: {x: 'y'.repeat(17 * 1024 * 1024)}})));"),
            Json({{"err", "the call is too large: 17825822 bytes, at most 16777216"}}));
        // The refusal must concern that one call only, so a small one right after it still gets
        // its answer.
        EXPECT_EQ(s.invoke("main", "vornShell.invoke('echo', {n: 1})"), Json({{"ok", {{"n", 1}}}}));
    });
}

}  // namespace
}  // namespace vorn::test
