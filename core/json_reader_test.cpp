/*
 * Pins down the reader's error texts, positions and values, then the float texts and the writer's
 * output, all by exact comparison. Most documents go through parse_json_as into a Sample, whose
 * read_into overload lists the fields, and error_of reduces the outcome to one string. The array
 * test and part of the nesting test drive a JsonReader by hand, because they need the array form
 * of a record or a callback that recurses, and they check failed() themselves.
 */
#include "json_reader.h"

#include <gtest/gtest.h>

#include "json_describe.h"
#include "json_writer.h"

namespace vorn::core {
namespace {

// A record with one field of each kind the reader offers.
struct Sample {
    // The one required field: a document without it fails once its object has ended, while the
    // other fields keep the defaults given here when absent.
    std::string name;
    std::uint64_t size = 0;
    std::uint16_t port = 0;
    bool on = false;
    std::vector<std::string> tags;
    // Accepts null as well as an object; null leaves it empty, and an array is a type error that
    // asks for a map.
    std::optional<std::map<std::string, std::string>> labels;
};

// Each JsonField captures a reference to a member of `s`, so values land in the struct as they are
// read and a failure can leave it half filled. parse_json_as then returns the error and not the
// struct.
void read_into(JsonReader& r, Sample& s) {
    r.read_record("struct Sample",
                  {required_field("name", s.name), optional_field("size", s.size),
                   optional_field("port", s.port), optional_field("on", s.on),
                   optional_field("tags", s.tags), optional_field("labels", s.labels)});
}

// A document that parses against expectation yields the marker text, so the row shows a readable
// mismatch and no absent error is touched.
std::string error_of(std::string_view text) {
    auto r = parse_json_as<Sample>(text);
    return r ? "(no error)" : r.error().text();
}

struct ErrorCase {
    std::string input;
    std::string error;
};

// To check a column, count bytes: in {"name" "x"} the brace is byte 1, the key takes 2 to 7, the
// space is 8, and the quote found in place of the colon is 9. The wording depends on the path
// taken: [1,] in a field that is read is a trailing comma, but in a skipped member it is an
// expected value.
TEST(JsonReader, ReportsEachFaultWithItsLineAndColumn) {
    const ErrorCase cases[] = {
        // early end
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"name")", "EOF while parsing an object at line 1 column 7"},
        {R"({"name":"abc)", "EOF while parsing a string at line 1 column 12"},
        {R"({"name":"x","tags":["a")", "EOF while parsing a list at line 1 column 23"},
        {R"({"name":"x",)", "EOF while parsing a value at line 1 column 12"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        // syntax
        {R"({"name" "x"})", "expected `:` at line 1 column 9"},
        {R"({"name":"x" "size":1})", "expected `,` or `}` at line 1 column 13"},
        {R"({"name":"x",})", "trailing comma at line 1 column 13"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"name":})", "expected value at line 1 column 9"},
        {"nulx", "expected ident at line 1 column 4"},
        {R"({"name":"x"} x)", "trailing characters at line 1 column 14"},
        {"{\"name\":\"x\"}\n\n  y", "trailing characters at line 3 column 3"},
        {R"({"name":"x","tags":["a",]})", "trailing comma at line 1 column 25"},
        {R"({"name":"x","tags":["a" "b"]})", "expected `,` or `]` at line 1 column 25"},
        // strings
        {R"({"name":"a\qb"})", "invalid escape at line 1 column 12"},
        {R"({"name":"\u12"})", "invalid escape at line 1 column 15"},
        {R"({"name":"\ud800"})", "unexpected end of hex escape at line 1 column 16"},
        {R"({"name":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
        {"{\"name\":\"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{\"name\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
        // numbers
        {R"({"name":"x","size":01})", "invalid number at line 1 column 21"},
        {R"({"name":"x","size":-})", "invalid number at line 1 column 21"},
        {R"({"name":"x","size":1.})", "invalid number at line 1 column 22"},
        {R"({"name":"x","size":1e999})", "number out of range at line 1 column 24"},
        {R"({"name":"x","size":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 21"},
        {R"({"name":"x","port":70000})",
         "invalid value: integer `70000`, expected u16 at line 1 column 24"},
        {R"({"name":"x","size":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
        {R"({"name":"x","size":1e5})",
         "invalid type: floating point `100000`, expected u64 at line 1 column 22"},
        {R"({"name":"x","size":4.0})",
         "invalid type: floating point `4`, expected u64 at line 1 column 22"},
        {R"({"name":"x","size":-0.5})",
         "invalid type: floating point `-0.5`, expected u64 at line 1 column 23"},
        {R"({"name":"x","size":2e-7})",
         "invalid type: floating point `0.0000002`, expected u64 at line 1 column 23"},
        {R"({"name":"x","size":-0})",
         "invalid type: floating point `-0`, expected u64 at line 1 column 21"},
        {R"({"name":"x","size":18446744073709551616})",
         "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 39"},
        // types: just after a scalar, before a bracket
        {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 8"},
        {R"({"name":"x","on":"yes"})",
         R"(invalid type: string "yes", expected a boolean at line 1 column 22)"},
        {R"({"name":"x","tags":"a"})",
         R"(invalid type: string "a", expected a sequence at line 1 column 22)"},
        {R"({"name":"x","tags":["a",1]})",
         "invalid type: integer `1`, expected a string at line 1 column 25"},
        {R"({"name":"x","labels":[]})",
         "invalid type: sequence, expected a map at line 1 column 21"},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {"[]", "invalid type: sequence, expected struct Sample at line 1 column 0"},
        {R"("a\"b\\c\u0001\u00e9\u00a0")",
         "invalid type: string \"a\\\"b\\\\c\\u{1}\xc3\xa9\\u{a0}\", expected struct Sample at "
         "line 1 column 27"},
        // record rules
        {R"({"name":"x","name":"y"})", "duplicate field `name` at line 1 column 18"},
        {R"({"size":1})", "missing field `name` at line 1 column 10"},
        {"{\n  \"size\": 1\n}", "missing field `name` at line 3 column 1"},
        // skipped members keep their own rules
        {R"({"extra":[1,],"name":"x"})", "expected value at line 1 column 13"},
        {R"({"extra":{"a":1,},"name":"x"})", "key must be a string at line 1 column 17"},
        {"{\"extra\":\"a\tb\",\"name\":\"x\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {R"({"extra":{"a" 1},"name":"x"})", "expected `:` at line 1 column 15"},
        {R"({"extra":[1 2],"name":"x"})", "expected `,` or `]` at line 1 column 13"},
        {R"({"extra":"\x"})", "invalid escape at line 1 column 12"},
    };
    // EXPECT_EQ does not stop the loop, so a single run lists every row that differs, each with
    // its input.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
}

TEST(JsonReader, ReadsEveryKindAndSkipsUnknownMembersOfAnyShape) {
    // `extra` and `more` are unknown to Sample and get skipped, with nested brackets, an escaped
    // quote and a signed exponent inside. The known fields after them come out right only if
    // skipping stops at the exact end of the value.
    const auto r = parse_json_as<Sample>(
        R"( {"extra":{"a":[1,{"b":null}],"c":"\u00e9\"","d":-1.5e3},"name":"n\u00e9 \ud83d\ude00\t",)"
        R"("size":18446744073709551615,"port":65535,"on":true,"tags":["a","b"],"more":[true,false,0,[]],)"
        R"("labels":{"b":"1","a":"2","b":"3"}} )");
    // Ends the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->name, "n\xc3\xa9 \xf0\x9f\x98\x80\t");
    // The size and the port are the largest values their types hold, so a limit that is off by one
    // shows up here.
    EXPECT_EQ(r->size, UINT64_MAX);
    EXPECT_EQ(r->port, 65535);
    EXPECT_TRUE(r->on);
    EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "b"}));
    // A repeated map key replaces the earlier value.
    const std::map<std::string, std::string> labels{{"a", "2"}, {"b", "3"}};
    EXPECT_EQ(r->labels, labels);
}

TEST(JsonReader, NullOrAbsentOptionalStaysEmpty) {
    // The two texts take different paths to the same end: an absent field is left as it was, while
    // null resets the optional.
    for (const char* text : {R"({"name":"x"})", R"({"name":"x","labels":null})"}) {
        const auto r = parse_json_as<Sample>(text);
        ASSERT_TRUE(r) << text;
        EXPECT_FALSE(r->labels.has_value()) << text;
    }
}

TEST(JsonReader, NestingBeyondTheLimitIsAnErrorNotACrash) {
    // Puts n nested arrays into an unknown member, so they are skipped and not read. The text
    // before the first bracket is 20 bytes long.
    const auto nested = [](int n) {
        return R"({"name":"x","extra":)" + std::string(static_cast<std::size_t>(n), '[') +
               std::string(static_cast<std::size_t>(n), ']') + "}";
    };
    // The record itself is one level: 127 more fit, the 128th bracket is refused at itself.
    EXPECT_EQ(error_of(nested(127)), "(no error)");
    // 20 bytes of prefix plus the 128th bracket give column 148.
    EXPECT_EQ(error_of(nested(128)), "recursion limit exceeded at line 1 column 148");
    // An opening brace must be followed by a key, so the second brace, byte 22, is refused long
    // before depth matters.
    EXPECT_EQ(error_of(R"({"name":"x","extra":)" + std::string(1'000'000, '{')),
              "key must be a string at line 1 column 22");
    // Same column as with 128 brackets: reading stops at the limit, however much text follows.
    EXPECT_EQ(error_of(R"({"name":"x","extra":)" + std::string(1'000'000, '[')),
              "recursion limit exceeded at line 1 column 148");

    // Read, rather than skipped, containers count the same way.
    std::string deep = std::string(128, '[') + std::string(128, ']');
    JsonReader r(deep);
    // A std::function can be captured by the lambda it holds, so the callback can hand itself on
    // to read the next level. The innermost array is empty and makes no call, which ends the
    // recursion.
    std::function<void()> element = [&] { r.read_array("a sequence", element); };
    r.read_array("a sequence", element);
    r.finish();
    // No record surrounds these arrays, so one more of them fits than in the skipped case: 128 and
    // not 127.
    EXPECT_FALSE(r.failed());
    deep = "[" + deep + "]";
    // A new reader is needed because the first one views the old contents of `deep`, which the
    // assignment above has replaced.
    JsonReader r2(deep);
    std::function<void()> element2 = [&] { r2.read_array("a sequence", element2); };
    r2.read_array("a sequence", element2);
    // error() dereferences an optional, so the test must stop here if there was no failure.
    ASSERT_TRUE(r2.failed());
    EXPECT_EQ(r2.error().text(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, RecordAsArrayNeedsExactlyItsFields) {
    struct Pair {
        std::string a, b;
    };
    // The closing `true` lets an array stand for the struct, its elements matched to the fields by
    // position. `p` has to live until read_record returns, because the fields refer to it.
    const auto parse = [](std::string_view text) {
        Pair p;
        JsonReader r(text);
        r.read_record("struct Pair", {required_field("a", p.a), required_field("b", p.b)}, true);
        r.finish();
        return r.failed() ? r.error().text() : p.a + "," + p.b;
    };
    EXPECT_EQ(parse(R"([ "x" , "y" ])"), "x,y");
    EXPECT_EQ(parse(R"([])"),
              "invalid length 0, expected struct Pair with 2 elements at line 1 column 2");
    EXPECT_EQ(parse(R"(["x"])"),
              "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
    // The surplus element is skipped and counted before the length is judged, so the error says 3
    // and stands at the closing bracket, byte 19.
    EXPECT_EQ(parse(R"(["x","y",{"z":[1]}])"),
              "invalid length 3, expected struct Pair with 2 elements at line 1 column 19");
    EXPECT_EQ(parse(R"(["x","y",])"), "trailing comma at line 1 column 10");
    // A wrong element fails as it would in the object form, with the position just after the
    // value.
    EXPECT_EQ(parse(R"(["x",1])"),
              "invalid type: integer `1`, expected a string at line 1 column 6");
}

// Whole values without a point and no exponent at any magnitude, as the reference reader
// writes them in its type errors.
TEST(JsonDescribe, FloatsInTheirShortestPositionalForm) {
    // The rows reach the ends of the range: 5e-324 is the smallest positive double, with 323 zeros
    // between the point and its digit, and the largest one prints its 17 digits followed by 292
    // zeros.
    const std::pair<double, std::string> cases[] = {
        {1.0, "1"},
        {4.0, "4"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {-0.5, "-0.5"},
        {100000.0, "100000"},
        {1e15, "1000000000000000"},
        {1e16, "10000000000000000"},
        {1.5e17, "150000000000000000"},
        {123456789.125, "123456789.125"},
        {0.1, "0.1"},
        {0.001, "0.001"},
        {1e-5, "0.00001"},
        {1e-7, "0.0000001"},
        {1.5e-7, "0.00000015"},
        {1e300, "1" + std::string(300, '0')},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {-0.0, "-0"},
        {0.0, "0"},
    };
    // Comparing texts tells -0 from 0, which are equal when compared as doubles.
    for (const auto& [v, text] : cases) EXPECT_EQ(shortest_float_text(v), text) << text;
}

TEST(JsonWriter, PrettyAndCompactAreByteExact) {
    const auto value = nlohmann::ordered_json::parse(
        R"({"a":"q\"b\\s/\u0001\t\n\u007f \u00e9","b":[1,[],{}],"c":{"d":true,"e":null}})");
    const auto pretty = write_json_pretty(value);
    ASSERT_TRUE(pretty);
    // Quote, backslash and control characters are escaped, tab and newline in their short form.
    // The slash, the byte 0x7f and the two bytes of é pass through as they are, and empty
    // containers stay on one line.
    EXPECT_EQ(*pretty,
              "{\n"
              "  \"a\": \"q\\\"b\\\\s/\\u0001\\t\\n\x7f \xc3\xa9\",\n"
              "  \"b\": [\n"
              "    1,\n"
              "    [],\n"
              "    {}\n"
              "  ],\n"
              "  \"c\": {\n"
              "    \"d\": true,\n"
              "    \"e\": null\n"
              "  }\n"
              "}");
    const auto compact = write_json_compact(value);
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact,
              "{\"a\":\"q\\\"b\\\\s/\\u0001\\t\\n\x7f "
              "\xc3\xa9\",\"b\":[1,[],{}],\"c\":{\"d\":true,\"e\":null}}");

    // The nested braces build an object with the single member `a`. Building it does not check the
    // string, so the bad byte is noticed on writing and comes back as an error result.
    const auto bad = write_json_compact(nlohmann::ordered_json{{"a", "\xff"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "string contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace vorn::core
