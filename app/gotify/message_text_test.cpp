/*
 * Pins down how a Gotify message becomes a notification, mostly through tables of input and
 * expected output. JSON text goes through read_gotify_message and the result through
 * notification_content. The markdown reduction and the cut are also driven directly, with markdown
 * text or a hand-filled Message. The last test measures processor time on very long single lines,
 * since the reduction must stay linear in their length.
 */
#include "message_text.h"

#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace vorn::app {
namespace {

// No lines and one empty line both join to "", so the cases cannot tell them apart: "```\n```"
// yields no line, "_**_" yields one empty line. Line counts need their own checks.
std::string joined(std::string_view markdown) {
    std::string out;
    const auto lines = markdown_plain_lines(markdown);
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// Several results depend on the order of steps. "**- a" keeps its dash because the bullet is
// looked for before "**" is removed. "_**_" vanishes because removing "**" first leaves "__",
// which the next pass takes. In "[x](u(1))" the first ")" closes the link, so the second stays.
TEST(GotifyMessageText, MarkdownBecomesPlainLines) {
    struct Case {
        std::string markdown, plain;
    } cases[] = {
        {"## Deploy done", "Deploy done"},
        {"#Tight", "Tight"},
        {"  # x", "# x"},
        {"> > q", "> q"},
        {">#> mixed", "mixed"},
        {"- item", "\xE2\x80\xA2 item"},
        {"* item", "\xE2\x80\xA2 item"},
        {"-item", "-item"},
        {"**- a", "- a"},
        {"see [the docs](https://x/y) now", "see the docs now"},
        {"[a [b](c)", "[a b"},
        {"![i](u)", "!i"},
        {"[x](u(1))", "x)"},
        {"[open](no close", "[open](no close"},
        {"__bold__ and **strong** and `code`", "bold and strong and code"},
        {"*single* _one_ ~~strike~~", "*single* _one_ ~~strike~~"},
        {"_**_", ""},
        {"***", "*"},
        {"1. first | a |", "1. first | a |"},
        {"```sh\nls -l\n  ```", "ls -l"},
        {"```\n```", ""},
        {"a\r\nb\r\n", "a\nb"},
        {"a\rb", "a\rb"},
        {"one\n\ntwo\n", "one\n\ntwo"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(c.markdown), c.plain) << c.markdown;
    EXPECT_TRUE(markdown_plain_lines("").empty());
    // A final newline ends the last line and does not start an empty one.
    EXPECT_EQ(markdown_plain_lines("x\n").size(), 1u);
}

TEST(GotifyMessageText, TitleBodyAndSound) {
    Settings settings;
    settings.min_priority = 4;
    // Settings are captured by reference, so later changes to them apply to the calls that follow.
    // An ASSERT cannot be used in a lambda that returns a value, hence value_or after the EXPECT.
    const auto content = [&](const std::string& json) {
        auto m = read_gotify_message(json);
        EXPECT_TRUE(m) << json;
        return notification_content(m.value_or(Message{}), settings);
    };
    EXPECT_EQ(content(R"({"title":" \u00a0 ","message":"m"})").title, "Gotify");
    // Trimming only decides whether the title is blank; a title with text keeps its leading space.
    EXPECT_EQ(content(R"({"title":" t","message":"m"})").title, " t");
    EXPECT_EQ(content(R"({"message":"m"})").title, "Gotify");

    // The raw string needs the delimiter j because the link's ")" is followed by a quote, which
    // would end a plain R"(...)". The \n stays a JSON escape.
    const std::string md = R"j("message":"# H\n**b** [l](u)")j";
    EXPECT_EQ(
        content("{" + md + R"(,"extras":{"client::display":{"contentType":"text/markdown"}}})")
            .body,
        "H\nb l");
    for (const char* extras : {R"({"client::display":{"contentType":"text/plain"}})",
                               R"({"client::display":{"contentType":"TEXT/MARKDOWN"}})",
                               R"({"client::display":"text/markdown"})", R"(["text/markdown"])",
                               "null", R"({"other":{"contentType":"text/markdown"}})"})
        EXPECT_EQ(content("{" + md + ",\"extras\":" + extras + "}").body, "# H\n**b** [l](u)")
            << extras;

    EXPECT_FALSE(content(R"({"priority":3})").sound);
    EXPECT_TRUE(content(R"({"priority":4})").sound);
    // A missing priority reads as 0, so it meets a minimum of 0 while -1 does not.
    settings.min_priority = 0;
    EXPECT_FALSE(content(R"({"priority":-1})").sound);
    EXPECT_TRUE(content(R"({})").sound);
    settings.sound = false;
    EXPECT_FALSE(content(R"({"priority":10})").sound);
}

TEST(GotifyMessageText, WhatTheServerSendsReadsAndTheRestIsSkipped) {
    // The recorded frame of a real server, extra keys and all.
    std::ifstream in(test::fixture("gotify-stream-message.json"));
    std::stringstream frame;
    frame << in.rdbuf();
    auto m = read_gotify_message(frame.str());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, "Sync needs attention");
    EXPECT_EQ(m->priority, 5);
    EXPECT_TRUE(m->markdown);
    EXPECT_EQ(notification_content(*m, Settings{}).body,
              "Session my-site has 2 conflicts.\n\nOpen the dashboard to resolve them.");

    // In the array form values are matched by position: title, message, priority, extras.
    EXPECT_TRUE(read_gotify_message(R"(["t","m",1,null])"));
    // A whole value is not enough for priority: 1e0 is refused for its form. A repeated key, a
    // fifth array value or a second document also refuses the whole message.
    for (const char* unreadable :
         {R"({"message":null})", R"({"title":null})", R"({"priority":1.5})", R"({"priority":1e0})",
          "not json", R"(["t","m",1,null,5])", R"({"title":"a","title":"b"})", "{} {}", "7",
          R"({"priority":"5"})"})
        EXPECT_FALSE(read_gotify_message(unreadable)) << unreadable;
}

std::string times(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(GotifyMessageText, TheBodyIsCutAt4096CharactersNeverInsideOne) {
    const std::string dots = "\xE2\x80\xA6";
    const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    // Limits are in code points, not bytes: 4096 four-byte characters pass uncut. In the last row
    // 819 lines of 5 characters make 4095, so one "l" still fits.
    struct Case {
        std::string message, body;
    } cases[] = {
        {times("a", 4096), times("a", 4096)},
        {times(smile, 4096), times(smile, 4096)},
        {times("a", 4095) + smile, times("a", 4095) + smile},
        {times("a", 4096) + smile, times("a", 4096) + dots},
        {times(euro, 4097), times(euro, 4096) + dots},
        {"ab" + times(e_acute, 5000), "ab" + times(e_acute, 4094) + dots},
        {times("line\n", 2000), times("line\n", 819) + "l" + dots},
    };
    for (const auto& c : cases) {
        Message m;
        m.message = c.message;
        EXPECT_EQ(notification_content(m, Settings{}).body, c.body) << c.message.substr(0, 12);
    }
    // The cut counts what is shown: marks the reduction removes do not count.
    Message md;
    md.markdown = true;
    md.message = "**" + times(e_acute, 4096) + "**";
    EXPECT_EQ(notification_content(md, Settings{}).body, times(e_acute, 4096));
    md.message = "# " + times("[x](u)", 5000);
    EXPECT_EQ(notification_content(md, Settings{}).body, times("x", 4096) + dots);
}

// Processor time of this thread alone, so waiting while other work runs does not count against the
// limit.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(GotifyMessageText, HostileMarkdownOfAMegabyteAndMoreIsReducedQuickly) {
    // Each of these made the reduction look at the rest of the line once per mark: seconds
    // to hours on the listener's only thread. Linear work takes milliseconds.
    constexpr std::size_t size = 1'600'000;
    // The leading "a" before the code marks matters: a line starting with "```" is a fence and
    // would yield no line at all.
    struct Case {
        std::string name, markdown, plain_start;
    } cases[] = {
        {"unclosed [", std::string(size, '['), "[[["},
        {"links", times("see [the docs](https://x/y) ", size / 28), "see the docs see"},
        {"no )", times("[a](", size / 4), "[a]([a]("},
        {"nested [", std::string(size - 4, '[') + "](x)", "[[["},
        {"bold marks", std::string(size, '*'), ""},
        {"code marks", "a" + std::string(size, '`'), "a"},
    };
    for (const auto& c : cases) {
        const double start = thread_cpu_seconds();
        const auto lines = markdown_plain_lines(c.markdown);
        const double took = thread_cpu_seconds() - start;
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_TRUE(lines[0].starts_with(c.plain_start)) << c.name;
        EXPECT_LT(took, 1.0) << c.name;
    }
}

}  // namespace
}  // namespace vorn::app
