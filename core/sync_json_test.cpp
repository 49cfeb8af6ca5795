/*
 * Pins the JSON form of the sync rules from both sides: which texts the parser takes, which it
 * refuses, and the layout the writer gives. Writer and parser are also run against each other, so
 * a saved spec must come back equal in all its fields. The last test repeats the round trip on
 * disk, along with a missing folder, an incomplete file and a folder that cannot be made.
 */
#include "sync_json.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace vorn::core {
namespace {

// An unknown key is passed over whatever its value, and keys are case-sensitive, so `Enabled` with
// a number does not disturb `enabled`. The largest version, 2^64 - 1, still fits. Empty and
// repeated project names are kept as given.
TEST(SyncSpec, ParsesWhatTheServerMayWrite) {
    const struct {
        const char* text;
        SyncSpec expected;
    } cases[] = {
        {R"({"version":3,"enabled":false,"ignores":[]})", {3, false, {}, {}, {}}},
        {R"({"version":0,"enabled":true,"ignores":["a"],"server_only":["web"],"projects":["web","",""]})",
         {0, true, {"a"}, {"web"}, {"web", "", ""}}},
        {R"({"version":18446744073709551615,"enabled":true,"ignores":[],"x":{"deep":[1,{}]}})",
         {18446744073709551615ULL, true, {}, {}, {}}},
        {R"({"Enabled":3,"version":1,"enabled":true,"ignores":[]})", {1, true, {}, {}, {}}},
        {"[2, true, [\"one\"]]", {2, true, {"one"}, {}, {}}},
        {"[2, true, [], [\"s\"], [\"p\"]]", {2, true, {}, {"s"}, {"p"}}},
        {" \t\r\n{\"version\":1,\"enabled\":true,\"ignores\":[]}\n\t ", {1, true, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        const auto p = parse_sync_spec(c.text);
        ASSERT_TRUE(p.spec) << c.text << ": " << p.error;
        EXPECT_EQ(*p.spec, c.expected) << c.text;
    }
}

// Numbers are judged by how they are written: `1.0`, `1e3` and `-0` are refused although their
// values are whole. 18446744073709551616 is one past the largest 64-bit value. An optional list
// may be left out but not be null, and the array form needs three to five values.
TEST(SyncSpec, RefusesEverythingElse) {
    const char* cases[] = {
        R"({"enabled":true,"ignores":[]})",
        R"({"version":1,"ignores":[]})",
        R"({"version":1,"enabled":true})",
        R"({"Enabled":true,"version":1,"ignores":[]})",
        R"({"version":-1,"enabled":true,"ignores":[]})",
        R"({"version":-0,"enabled":true,"ignores":[]})",
        R"({"version":1.5,"enabled":true,"ignores":[]})",
        R"({"version":1.0,"enabled":true,"ignores":[]})",
        R"({"version":1e3,"enabled":true,"ignores":[]})",
        R"({"version":"3","enabled":true,"ignores":[]})",
        R"({"version":18446744073709551616,"enabled":true,"ignores":[]})",
        R"({"version":1,"enabled":1,"ignores":[]})",
        R"({"version":1,"enabled":true,"enabled":true,"ignores":[]})",
        R"({"version":1,"enabled":true,"ignores":[1]})",
        R"({"version":1,"enabled":true,"ignores":[],"server_only":null})",
        R"({"version":1,"enabled":true,"ignores":[],"projects":null})",
        R"({"version":1,"enabled":true,"ignores":[]},)",
        R"({"version":1,"enabled":true,"ignores":[]} {})",
        "[2, true]",
        "[2, true, [], [], [], []]",
        "\"rules\"",
        "3",
        "null",
        "",
    };
    for (const char* c : cases) EXPECT_FALSE(parse_sync_spec(c).spec) << c;
    // Nesting past the limit for outside input is refused, not recursed into.
    std::string deep = R"({"version":1,"enabled":true,"ignores":[],"x":)" + std::string(200, '[') +
                       std::string(200, ']') + "}";
    EXPECT_FALSE(parse_sync_spec(deep).spec);
}

TEST(SyncSpec, WritesTheFixedLayout) {
    const std::string text = save_sync_spec(default_sync_spec());
    EXPECT_TRUE(
        text.starts_with("{\n  \"version\": 0,\n  \"enabled\": true,\n  \"ignores\": [\n    "
                         "\"node_modules\",\n    \"vendor\",\n"));
    EXPECT_TRUE(text.ends_with(
        "    \"**/macos/Pods\"\n  ],\n  \"server_only\": [],\n  \"projects\": []\n}"));
    // Four line feeds up to the opening of `ignores`, one after each of the 24 patterns, and three
    // for the lines that close `ignores` and hold the two empty lists; none follows the last
    // brace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 24 + 3);
    EXPECT_EQ(parse_sync_spec(text).spec, default_sync_spec());

    const SyncSpec odd{
        7, false, {"q\"uote", "back\\slash", "tab\tnl\n\x01", "caf\xC3\xA9"}, {"s"}, {}};
    const std::string written = save_sync_spec(odd);
    EXPECT_NE(written.find(R"("q\"uote")"), std::string::npos);
    EXPECT_NE(written.find(R"("tab\tnl\n\u0001")"), std::string::npos);
    // A list with entries is spread over lines, while an empty one stays `[]`.
    EXPECT_NE(written.find("\"server_only\": [\n    \"s\"\n  ],"), std::string::npos);
    EXPECT_EQ(parse_sync_spec(written).spec, odd);
}

TEST(SyncSpec, DefaultsAreTheTwentyFourPatterns) {
    const auto d = default_sync_spec();
    EXPECT_EQ(d.version, 0u);
    EXPECT_TRUE(d.enabled);
    ASSERT_EQ(d.ignores.size(), 24u);
    EXPECT_EQ(d.ignores[3], "._*");
    EXPECT_EQ(d.ignores[14], ".vorn-compiled");
    EXPECT_EQ(d.ignores[23], "**/macos/Pods");
    EXPECT_TRUE(d.server_only.empty() && d.projects.empty());
}

TEST(SyncSpec, AppliedCopy) {
    test::TempDir dir;
    const auto config = dir / "nested" / "config";
    // Looking for a copy that is not there gives no value and must not create the folder on the
    // way.
    EXPECT_FALSE(load_applied_sync_spec(config));
    EXPECT_FALSE(fs::exists(dir / "nested"));

    const SyncSpec s{5, true, {"a"}, {"web"}, {"web", "api"}};
    ASSERT_TRUE(store_applied_sync_spec(config, s));
    EXPECT_EQ(applied_sync_spec(config), s);
    EXPECT_EQ(test::read_text(config / "sync.json"), save_sync_spec(s));
    // Replaced whole, through a temporary file that does not stay behind.
    ASSERT_TRUE(store_applied_sync_spec(config, default_sync_spec()));
    EXPECT_EQ(load_applied_sync_spec(config), default_sync_spec());
    EXPECT_EQ(std::distance(fs::directory_iterator(config), fs::directory_iterator()), 1);

    test::write_text(config / "sync.json", "{\"version\":1}");
    // The file can be read, but `enabled` and `ignores` are required, so it counts as no rules.
    EXPECT_FALSE(load_applied_sync_spec(config));

    test::write_text(dir / "blocker", "");
    // A plain file stands where a folder is needed, so `create_dirs` fails and its error comes
    // back before `sync.json` is written.
    auto failed = store_applied_sync_spec(dir / "blocker" / "config", s);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().is_message());
}

}  // namespace
}  // namespace vorn::core
