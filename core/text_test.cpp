/*
 * Pins the exact bytes that the text helpers return for trimming, quoting, decoding, encoding and
 * splitting, along with the wording of errors. Larger groups of cases sit in tables whose loop
 * streams the input into the failure message, so a broken row can be told from its neighbours.
 * Non-ASCII text is mostly spelled as byte escapes, which keeps malformed sequences expressible.
 */
#include "text.h"

#include <gtest/gtest.h>

#include "result.h"

namespace vorn::core {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\r\n a b \v\f"), "a b");
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");      // NBSP, ideographic space
    EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
    // A stray 0xFF is not white space, so it stays and shields the spaces inside it.
    EXPECT_EQ(trim("\xFF x \xFF"), "\xFF x \xFF");
    EXPECT_EQ(trim("   "), "");
}

TEST(Text, Quoting) {
    // The literals are split after an escape because a hex escape takes every hex digit that
    // follows: "\x98b" would be one escape. PowerShell accepts curly single quotes as string
    // delimiters too, so they are doubled like the straight one, while the shell leaves them
    // alone.
    const struct {
        const char* in;
        const char* shell;
        const char* powershell;
    } cases[] = {
        {"plain", "'plain'", "'plain'"},
        {"it's", "'it'\\''s'", "'it''s'"},
        {"$(rm -rf ~)", "'$(rm -rf ~)'", "'$(rm -rf ~)'"},
        {"a\xE2\x80\x98"
         "b\xE2\x80\x99"
         "c\xE2\x80\x9A"
         "d\xE2\x80\x9B",
         "'a\xE2\x80\x98"
         "b\xE2\x80\x99"
         "c\xE2\x80\x9A"
         "d\xE2\x80\x9B'",
         "'a\xE2\x80\x98\xE2\x80\x98"
         "b\xE2\x80\x99\xE2\x80\x99"
         "c\xE2\x80\x9A\xE2\x80\x9A"
         "d\xE2\x80\x9B\xE2\x80\x9B'"},
        {"\xE2\x80\x9C", "'\xE2\x80\x9C'",
         "'\xE2\x80\x9C'"},  // a double curly quote is not doubled
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_for_shell(c.in), c.shell) << c.in;
        EXPECT_EQ(quote_powershell(c.in), c.powershell) << c.in;
    }
    // Both put a backslash before the quote and the backslash; only the curl form adds the
    // surrounding quotes.
    EXPECT_EQ(escape_applescript(R"(a"b\c)"), R"(a\"b\\c)");
    EXPECT_EQ(curl_config_quote(R"(Bearer a"b\c)"), R"("Bearer a\"b\\c")");
}

TEST(Text, LossyDecoding) {
    EXPECT_EQ(decode_utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(decode_utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    // 0xED may not be followed by 0xA0, so each of the three bytes becomes its own U+FFFD. The
    // truncated emoji below is a valid beginning, so its three bytes share one.
    EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"),
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");             // surrogate
    EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");  // truncated
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

TEST(CoreErrorText, MessageAndOsError) {
    EXPECT_EQ(core_error_text(CoreError::message("this laptop is not connected yet")),
              "this laptop is not connected yet");
    // The C library's errno, in its own words on every system.
    EXPECT_EQ(
        core_error_text(CoreError::os(std::make_error_code(std::errc::no_such_file_or_directory))),
        "No such file or directory (os error 2)");
    EXPECT_EQ(core_error_text(CoreError::io("failed to write whole buffer")),
              "failed to write whole buffer");
}

TEST(Text, Utf16WithByteOrderMark) {
    using namespace std::string_literals;
    // Both fields are std::string so that zero bytes count; a C string would end at the first. For
    // U+1F600, subtracting 0x10000 leaves 0xF600, giving units D83D and DE00, stored low byte
    // first.
    const struct {
        std::string utf8, utf16;
    } cases[] = {
        {"", "\xFF\xFE"s},
        {"a\r\n",
         "\xFF\xFE"
         "a\0\r\0\n\0"s},
        {"\xC3\xA9\xE2\x82\xAC", "\xFF\xFE\xE9\0\xAC\x20"s},  // é €
        {"\xF0\x9F\x98\x80", "\xFF\xFE\x3D\xD8\x00\xDE"s},    // a surrogate pair
        {"x\xFFy", "\xFF\xFEx\0\xFD\xFFy\0"s},                // invalid: U+FFFD
        {"a\0b"s,
         "\xFF\xFE"
         "a\0\0\0b\0"s},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16le_with_bom(c.utf8), c.utf16) << c.utf8;
}

TEST(Text, Base64HasOneReadingPerText) {
    // Unused bits must be zero so that no two texts give the same bytes through padding: Q is
    // 010000 and R is 010001, so "TR==" would otherwise also read as "M".
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {" TWE=\n", "Ma"},
        {"TQ==", "M"},
        {"TW\r\nFu", "Man"},         // a line break inside
        {"T Q = =", "M"},            // spaces inside the padding too
        {"TQ=", std::nullopt},       // padding short
        {"TR==", std::nullopt},      // the padding bits are not zero
        {"TQ==TQ==", std::nullopt},  // something after the padding
        {"TWFuT", std::nullopt},     // one character too many
        {"TW-u", std::nullopt},      // the URL alphabet is not this one
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(Text, LinesAndSplit) {
    // The final line feed ends "b" and opens no empty third line, whereas split keeps the empty
    // field between two separators.
    EXPECT_EQ(lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split("a::b", ':'), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace vorn::core
