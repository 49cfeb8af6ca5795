/*
 * Checks argument reading down to the exact error texts, then which web addresses are accepted and
 * how notification text is escaped. The argument tests build their calls by hand, with no running
 * shell, and most failures go through a helper that reduces a read to its error text so that a
 * table can hold them. Texts are compared whole, so rewording a message means changing it here as
 * well.
 */
#include "args.h"

#include <gtest/gtest.h>

#include "notification.h"
#include "opener.h"
#include "text.h"

namespace vorn::shell {
namespace {

// Fills in only the command name and the arguments. No App is attached, which the test of
// unmanaged states depends on.
Call make_call(std::string command, Json args) {
    auto state = std::make_shared<detail::CallState>();
    state->command = std::move(command);
    state->args = std::move(args);
    return Call(state);
}

// An empty result stands for success. It cannot be mistaken for a failure, since those texts begin
// with "invalid args".
template <typename T>
std::string error_of(const char* args, const char* key) {
    Call call = make_call("cmd", Json::parse(args));
    auto r = Args(call).get<T>(key);
    return r ? "" : r.error().text();
}

TEST(Args, TypedValuesAndTheirReadersErrors) {
    using S = std::string;
    // The numbers sit on the edges of each width: 65535 is the largest u16, 4294967296 is one past
    // the largest u32 and 18446744073709551615 is the largest u64. 2.0 and 1e16 are whole numbers,
    // but the parser stores them as floating point, so they count as the wrong type and not as
    // values out of range. A null is an error for a string, a value for Json and no value for an
    // optional.
    struct Case {
        std::string got;
        const char* error;
    } cases[] = {
        {error_of<S>(R"({"k": "v"})", "k"), ""},
        {error_of<S>(R"({})", "k"), "invalid args `k` for command `cmd`: missing field `k`"},
        {error_of<S>(R"({"k": null})", "k"),
         "invalid args `k` for command `cmd`: invalid type: null, expected a string"},
        {error_of<S>(R"({"k": 5})", "k"),
         "invalid args `k` for command `cmd`: invalid type: integer `5`, expected a string"},
        {error_of<bool>(R"({"k": "true"})", "k"),
         "invalid args `k` for command `cmd`: invalid type: string \"true\", expected a boolean"},
        {error_of<std::uint16_t>(R"({"k": 65535})", "k"), ""},
        {error_of<std::uint16_t>(R"({"k": 70000})", "k"),
         "invalid args `k` for command `cmd`: invalid value: integer `70000`, expected u16"},
        {error_of<std::uint16_t>(R"({"k": -1})", "k"),
         "invalid args `k` for command `cmd`: invalid value: integer `-1`, expected u16"},
        {error_of<std::uint32_t>(R"({"k": 4294967296})", "k"),
         "invalid args `k` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
        {error_of<std::uint64_t>(R"({"k": 18446744073709551615})", "k"), ""},
        {error_of<std::uint64_t>(R"({"k": "7"})", "k"),
         "invalid args `k` for command `cmd`: invalid type: string \"7\", expected u64"},
        {error_of<std::uint64_t>(R"({"k": 2.0})", "k"),
         "invalid args `k` for command `cmd`: invalid type: floating point `2`, expected u64"},
        {error_of<std::uint64_t>(R"({"k": 1e16})", "k"),
         "invalid args `k` for command `cmd`: invalid type: floating point `10000000000000000`, "
         "expected u64"},
        {error_of<std::vector<S>>(R"({"k": ["a", "b"]})", "k"), ""},
        {error_of<std::vector<S>>(R"({"k": ["a", 1]})", "k"),
         "invalid args `k` for command `cmd`: invalid type: integer `1`, expected a string"},
        {error_of<std::vector<S>>(R"({"k": {"a": 1}})", "k"),
         "invalid args `k` for command `cmd`: invalid type: map, expected a sequence"},
        {error_of<Json>(R"({"k": null})", "k"), ""},
        {error_of<Json>(R"({})", "k"), "invalid args `k` for command `cmd`: missing field `k`"},
        {error_of<std::optional<bool>>(R"({})", "k"), ""},
        {error_of<std::optional<bool>>(R"({"k": null})", "k"), ""},
        {error_of<std::optional<bool>>(R"({"k": 1})", "k"),
         "invalid args `k` for command `cmd`: invalid type: integer `1`, expected a boolean"},
    };
    // The reads already ran while the table was built; this loop only compares. The index is
    // printed because the texts alone do not say which row failed.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].error) << "case " << i;
}

TEST(Args, ValuesAsRead) {
    Call call =
        make_call("connect",
                  Json::parse(R"({"server": "vorn", "force": null, "cols": 80, "paths": ["/a"]})"));
    // All reads below use one Args, as get() is const and takes nothing out of the call.
    Args a(call);
    EXPECT_EQ(*a.get<std::string>("server"), "vorn");
    // Two layers are checked: the read itself succeeds, and the optional inside it is empty
    // because the argument is null.
    EXPECT_FALSE(a.get<std::optional<bool>>("force")->has_value());
    EXPECT_EQ(*a.get<std::uint16_t>("cols"), 80);
    EXPECT_EQ(*a.get<std::vector<std::string>>("paths"), std::vector<std::string>{"/a"});
    // "server" is a string and not a channel object, so the Reader refuses it before it asks the
    // call for a channel.
    auto channel = a.get<Channel>("server");
    ASSERT_FALSE(channel);
}

TEST(Args, RecordsAndStates) {
    Call call = make_call("gotify_save", Json::parse(R"({"settings": [true, "x"]})"));
    Args a(call);
    // Stands in for a command's own record reader. It words only its part of the error; record()
    // has to add the key and the command.
    std::function<core::Result<int>(const Json&)> reader = [](const Json& v) -> core::Result<int> {
        if (!v.is_object())
            return core::CoreError::message("invalid type: sequence, expected struct Settings");
        return 1;
    };
    auto r = a.record<int>("settings", reader);
    // Stops the test on an unexpected success, as there would be no error to read on the next
    // line.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "invalid args `settings` for command `gotify_save`: invalid type: sequence, expected "
              "struct Settings");
    // The text shows that the reader was not run for an absent key: its own complaint would have
    // been about a sequence.
    EXPECT_EQ(a.record<int>("other", reader).error().text(),
              "invalid args `other` for command `gotify_save`: missing field `other`");
    // With no App behind the call the lookup cannot succeed, and the failure has the same text as
    // a type that was never registered.
    auto state = a.state<std::string>("items");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text(), "state not managed for field `items` on command `gotify_save`");
}

// The rows fix a narrow form: a lower-case http or https scheme, a host that is not empty, and
// after a ':' a port that is present and not too large. User names, spaces and line breaks are
// refused. The row with a backslash matters because browsers read '\' as '/' in web addresses
// while other parsers may not, so the two could disagree about the host.
TEST(Opener, WebAddresses) {
    // Some literals are cut in two because a hex escape in C++ takes every hex digit that follows:
    // without the cut, "\x9B" would swallow the "31" after it. Broken UTF-8 is refused as well:
    // \xFF occurs in no valid text, and \xE2\x80 lacks its third byte. The last row shows that
    // other characters beyond ASCII still pass.
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://vorn.example", true},
        {"https://vorn.example/docs?a=1#x", true},
        {"http://127.0.0.1:8080/", true},
        {"https://[::1]:443/", true},
        {"https://bücher.example/", true},
        {"HTTPS://vorn.example", false},
        {"https://", false},
        {"https:///path", false},
        {"https://vorn.example:/", false},
        {"https://vorn.example:99999999/", false},
        {"https://a b.example/", false},
        {"https://vorn.example/a b", false},
        {"https://vorn.example/\n", false},
        {"https://vorn.example\\@evil.example/", false},
        {"https://user@vorn.example/", false},
        {"ftp://vorn.example/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://[zz]/", false},
        // Read as UTF-8: C1 controls and the bidirectional controls refuse it too.
        {"https://vorn.example/\xC2\x85", false},
        {"https://vorn.example/\xC2\x9B"
         "31m",
         false},
        {"https://vorn.example/\xC2\x80", false},
        {"https://vorn.example/\xC2\x9F", false},
        {"https://\xE2\x80\xAE"
         "elpmaxe.vorn/",
         false},
        {"https://vorn.example/\xE2\x80\xAA", false},
        {"https://vorn.example/\xE2\x80\xAD", false},
        {"https://vorn.example/\xE2\x81\xA6", false},
        {"https://vorn.example/\xE2\x81\xA9", false},
        {"https://vorn.example/\xFF", false},
        {"https://vorn.example/\xE2\x80", false},
        {"https://vorn.example/\xC2\xA1\xE2\x80\xB0\xE2\x81\xB0", true},
    };
    // The address is printed on failure, since a bare true or false would not tell the rows apart.
    for (const auto& c : cases) EXPECT_EQ(is_web_address(c.url), c.ok) << c.url;
    EXPECT_EQ(not_web_address_text("mailto:x"), "not a web address: mailto:x");
}

TEST(Notification, MarkupEscapesAmpersandAndAngleBrackets) {
    // Quotes stay as they are. The `&` of an existing `&amp;` is escaped again, so the reader sees
    // the text exactly as it was given and not a decoded form of it.
    EXPECT_EQ(escape_body_markup("a & <b> > \"c\" 'd' &amp;"),
              "a &amp; &lt;b&gt; &gt; \"c\" 'd' &amp;amp;");
}

}  // namespace
}  // namespace vorn::shell
