/*
 * Exercises the laptop record from saved text to file and back. Round trips and faults go through
 * a real file in a temporary home, made anew for each case so that none sees another's file.
 * Faults are compared by their full text, line and column included, so a change in the reader's
 * wording or position shows up here.
 */
#include "laptop_config.h"

#include <gtest/gtest.h>

#include "folders.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::TempDir;
using test::write_text;

// Loading puts this before the reader's own text, so the table of faults holds only the reader's
// part.
const std::string damaged = "~/.config/vorn/laptop.json is damaged: ";

void put_file(const TempDir& home, const std::string& text) {
    std::filesystem::create_directories(config_dir(home.path()));
    write_text(laptop_config_path(home.path()), text);
}

TEST(LaptopConfig, SavedTextIsFivePrettyLinesWithoutAFinalLineFeed) {
    const LaptopConfig config{"vorn", "100.88.14.9", "/home/ana/Code"};
    const auto text = save_laptop_config(config);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"server\": \"vorn\",\n"
              "  \"address\": \"100.88.14.9\",\n"
              "  \"code_dir\": \"/home/ana/Code\"\n"
              "}");
}

TEST(LaptopConfig, SavedRecordLoadsBackUnchanged) {
    // Between them the cases hold quotes, backslashes, a tab, a control byte, a line feed and
    // non-ASCII characters, which must all survive escaping and reading.
    const LaptopConfig cases[] = {
        {"vorn", "100.88.14.9", "/home/ana/Code"},
        // Windows backslashes are doubled in the file and come back single.
        {"Big \"box\"\\1", "100.64.0.1", "C:\\Users\\ana\\Code"},
        {"caf\xc3\xa9\t\x01", "100.64.0.2", "/home/ana/\xe2\x82\xac code/\n"},
    };
    for (const auto& config : cases) {
        TempDir home;
        const auto text = save_laptop_config(config);
        ASSERT_TRUE(text) << config.server;
        put_file(home, *text);
        const auto loaded = load_laptop_config(home.path());
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_EQ(*loaded, config);
    }
    // In a raw string each backslash stands for itself, so this looks for two of them at each
    // separator in the saved text.
    EXPECT_NE(save_laptop_config(cases[1])->find(R"("C:\\Users\\ana\\Code")"), std::string::npos);
}

TEST(LaptopConfig, ExtraMembersAndTheArrayFormLoad) {
    const LaptopConfig expected{"vorn", "100.88.14.9", "/home/ana/Code"};
    // The first text has its members out of order between two unknown ones, one of them nested;
    // the second is the bare array with white space on both sides.
    const char* texts[] = {
        R"({"later":{"x":[1,2.5,null]},"code_dir":"/home/ana/Code","address":"100.88.14.9","server":"vorn","n":0})",
        " [\"vorn\", \"100.88.14.9\", \"/home/ana/Code\"]\r\n\t",
    };
    for (const char* text : texts) {
        const auto loaded = parse_laptop_config(text);
        ASSERT_TRUE(loaded) << text;
        EXPECT_EQ(*loaded, expected);
    }
    // The extra member does not survive the next write.
    EXPECT_EQ(save_laptop_config(*parse_laptop_config(texts[0])).value().find("later"),
              std::string::npos);
}

struct DamagedCase {
    std::string text;
    std::string reader_error;
};

// In the entry with the stray quote, the third array value is the single space between two quotes,
// so the slash at column 26 is what trails. In the last entry {"x": takes five characters, so
// column 133 is the 128th bracket: the depth limit also holds inside a skipped member.
TEST(LaptopConfig, DamagedFileNamesTheReadersFaultAndPosition) {
    // A fault is placed where the reader notices it. In {"server":1 the digit is character 11,
    // hence column 11. A repeated key is reported at its closing quote, column 36, before its
    // value. A missing field shows only at the closing brace, column 17 for {"code_dir":"/c"};
    // server and address are both absent there, and the first in field order is named.
    const DamagedCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n  \"server\": \"vo", "EOF while parsing a string at line 2 column 15"},
        {"{\n  \"server\": \"vorn\",\n  \"address\": \"100.88.14.9\",",
         "EOF while parsing a value at line 3 column 27"},
        {"{\n  \"server\": \"vorn\",\n  \"code_dir\": \"/home/ana/Code\"\n}",
         "missing field `address` at line 4 column 1"},
        {R"({"code_dir":"/c"})", "missing field `server` at line 1 column 17"},
        {R"({"server":"a","address":"b","server":"c","code_dir":"d"})",
         "duplicate field `server` at line 1 column 36"},
        {R"({"server":1,"address":"b","code_dir":"c"})",
         "invalid type: integer `1`, expected a string at line 1 column 11"},
        {R"({"server":"a","address":"b","code_dir":false})",
         "invalid type: boolean `false`, expected path string at line 1 column 44"},
        {R"(["a","b"])",
         "invalid length 2, expected struct LaptopConfig with 3 elements at line 1 column 9"},
        {R"(["a","b","c","d"])",
         "invalid length 4, expected struct LaptopConfig with 3 elements at line 1 column 17"},
        {R"(["vorn", "100.64.0.1"," "/home/u/Code"])", "trailing characters at line 1 column 26"},
        {R"("vorn")",
         R"(invalid type: string "vorn", expected struct LaptopConfig at line 1 column 6)"},
        {"null", "invalid type: null, expected struct LaptopConfig at line 1 column 4"},
        {"{\"server\":\"a\",\"address\":\"b\",\"code_dir\":\"c\"}\n}",
         "trailing characters at line 2 column 1"},
        {R"({"server":"a",,})", "key must be a string at line 1 column 15"},
        {"{\"x\":" + std::string(100'000, '['), "recursion limit exceeded at line 1 column 133"},
    };
    for (const auto& c : cases) {
        TempDir home;
        put_file(home, c.text);
        const auto loaded = load_laptop_config(home.path());
        ASSERT_FALSE(loaded) << c.text;
        // Damage is a message for the user, unlike a failed read, which is an Io error.
        EXPECT_TRUE(loaded.error().is_message());
        EXPECT_EQ(loaded.error().text(), damaged + c.reader_error) << c.text;
        // The file stays as it was, for the user to repair.
        EXPECT_EQ(test::read_text(laptop_config_path(home.path())), c.text);
    }
}

TEST(LaptopConfig, MissingFileMeansNotConnected) {
    // No configuration folder is made here, so a missing parent folder must count as a missing
    // file too.
    TempDir home;
    const auto loaded = load_laptop_config(home.path());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().is_message());
    EXPECT_EQ(loaded.error().text(), "this laptop is not connected yet; run vorn laptop connect");
}

}  // namespace
}  // namespace vorn::core
