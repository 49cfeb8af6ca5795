/*
 * Checks the settings rules through real files in temporary folders: a save normalises, validates
 * and only then writes, and a load gives the stored values or the defaults. Table cases go through
 * the public functions, and the results, error texts and process-wide counter are compared.
 * Records given as text and as parsed JSON must read alike, since both end in the same record
 * reader.
 */
#include "gotify_settings.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "text.h"

namespace vorn::app {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// app_token and sound keep their defaults (empty and true), which the whole-record comparisons in
// the reading test rely on.
Settings with(std::string server, std::string client, bool enabled = false,
              std::int64_t min_priority = 0) {
    Settings s;
    s.enabled = enabled;
    s.server = std::move(server);
    s.client_token = std::move(client);
    s.min_priority = min_priority;
    return s;
}

TEST(GotifySettings, SaveNormalisesAndChecksBeforeWriting) {
    const std::string scheme = "The server address must start with https:// or http://";
    const std::string needs = "Listening needs the server address and a client token";
    struct Case {
        Settings given;
        std::string error = "";     // empty: saved
        std::string server = "";    // as stored
        std::int64_t priority = 0;  // as stored
    } cases[] = {
        {with(" https://g.example/x/// ", ""), "", "https://g.example/x"},
        {with("\xC2\xA0http://h:8080/\t", " c\n", true), "", "http://h:8080"},
        // White space that only shows once the slashes are gone goes too.
        {with("https://h \v/", ""), "", "https://h"},
        {with("https://h/ \t/ /\xC2\xA0", ""), "", "https://h"},
        {with("http://h/g/\xE2\x80\x83//", ""), "", "http://h/g"},
        {with("https:// /", ""), scheme},
        {with("https://", ""), scheme},
        {with("HTTPS://x", ""), scheme},
        {with("ftp://x", ""), scheme},
        {with("", ""), "", ""},
        {with("https://x", "", true), needs},
        {with("https://x", " \xE3\x80\x80 ", true), needs},
        {with("", "c", true), needs},
        // The scheme rule comes first.
        {with("ftp://x", "", true), scheme},
        {with("https://x", "", false, -3), "", "https://x", 0},
        {with("https://x", "", false, 42), "", "https://x", 10},
        {with("https://x", "", false, 7), "", "https://x", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.server);
        // Normalising twice must equal normalising once, or loading and saving again would change
        // the address.
        const Settings once = normalise_gotify_settings(c.given);
        EXPECT_EQ(normalise_gotify_settings(once).server, once.server);
        TempDir dir;
        // The counter is shared by every test in the process, so only its difference means
        // anything.
        const auto before = gotify_settings_generation.load();
        // The subfolder does not exist yet. Its absence after a refused save shows that validation
        // ran before any folder was made.
        auto saved = save_gotify_settings(dir.path() / "vorn", c.given);
        if (!c.error.empty()) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().text(), c.error);
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "vorn"));
            EXPECT_EQ(gotify_settings_generation.load(), before);
            continue;
        }
        ASSERT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(gotify_settings_generation.load(), before + 1);
        const Settings stored = load_gotify_settings(dir.path() / "vorn");
        EXPECT_EQ(stored.server, c.server);
        // The token is stored trimmed: " c\n" comes back as "c".
        EXPECT_EQ(stored.client_token, core::trim(c.given.client_token));
        EXPECT_EQ(stored.min_priority, c.priority);
    }
}

TEST(GotifySettings, DamagedFilesReadAsTheDefaults) {
    const Settings defaults;
    // One bad field discards the whole record: {"enabled":true} followed by x must not load as
    // enabled. 5.0 and 5e0 are refused although their value is whole, and 9223372036854775808 is
    // one more than a signed 64-bit integer holds.
    const char* damaged[] = {
        "",
        "{\"server\":null}",
        "{\"server\":\"https://a\",\"server\":\"https://b\"}",
        "{\"min_priority\":5.0}",
        "{\"min_priority\":5e0}",
        "{\"min_priority\":9223372036854775808}",
        "{\"enabled\":true} x",
        "[false,\"https://x\",\"c\",\"a\",true,0,1]",
        "\"text\"",
        "{\"enabled\":1}",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        TempDir dir;
        write_text(dir / "gotify.json", text);
        EXPECT_EQ(load_gotify_settings(dir.path()), defaults);
    }
    // Nothing is written here, so this is the missing file rather than a damaged one.
    TempDir none;
    EXPECT_EQ(load_gotify_settings(none.path()), defaults);
}

TEST(GotifySettings, RecordsReadAsObjectsOrArraysAsStored) {
    struct Case {
        const char* text;
        Settings expected;
    };
    Settings only_enabled;
    only_enabled.enabled = true;
    // Matches the two-element array too: fields the array does not reach keep their defaults.
    Settings pair = with("https://x", "");
    // Reading does not normalise, so the spaces, the slash and the negative priority must survive.
    // The minimum is written as a subtraction because 9223372036854775808 does not fit a long long
    // literal before the minus sign applies.
    Settings negative = with(" https://x/ ", "", false, -9223372036854775807LL - 1);
    const Case cases[] = {
        {" {\"enabled\":true}\n", only_enabled},
        {"[false,\"https://x\"]", pair},
        {"{\"server\":\"https://x\",\"other\":[1,{\"a\":null}],\"enabled\":false}", pair},
        {"{\"server\":\" https://x/ \",\"min_priority\":-9223372036854775808}", negative},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto from_text = read_gotify_settings_text(c.text);
        ASSERT_TRUE(from_text) << from_text.error().text();
        EXPECT_EQ(*from_text, c.expected);
        // This path writes the parsed value out as text and reads it again, so it must give the
        // same record as the direct one.
        auto from_arg = read_gotify_settings(shell::Json::parse(c.text));
        ASSERT_TRUE(from_arg) << from_arg.error().text();
        EXPECT_EQ(*from_arg, c.expected);
    }
    // One value more than the six fields. The whole message is compared, which also shows that no
    // position is attached to it.
    auto seven = read_gotify_settings(shell::Json::parse("[false,\"\",\"\",\"\",true,0,1]"));
    ASSERT_FALSE(seven);
    EXPECT_EQ(seven.error().text(), "invalid length 7, expected struct Settings with 6 elements");
    auto fraction = read_gotify_settings(shell::Json::parse("{\"min_priority\":1.5}"));
    ASSERT_FALSE(fraction);
    EXPECT_EQ(fraction.error().text(), "invalid type: floating point `1.5`, expected i64");
    EXPECT_FALSE(read_gotify_settings(shell::Json(5)));
}

}  // namespace
}  // namespace vorn::app
