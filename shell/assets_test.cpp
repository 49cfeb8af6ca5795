/*
 * Checks the asset functions against a test table, with the folder of test files read directly as
 * the reference. Files and entries are matched by key, content and count, and the script digests
 * are worked out again here rather than taken from the table. The remaining tests pass fixed
 * addresses, policies and names through the lookup code and compare whole results, so adding,
 * renaming or removing a test file can change what they expect.
 */
#include "assets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "sha256.h"
#include "temp_dir.h"

namespace vorn::test {
const shell::AssetTable& shell_test_assets();
}

namespace vorn::shell {
namespace {

const AssetTable& table() {
    return test::shell_test_assets();
}

std::filesystem::path assets_folder() {
    return test::source_dir() / "shell/testdata/assets";
}

// Each row reaches its key by a different step. locales%2Fde.js is found only after decoding, and
// page.js/ only after the slash is dropped. %zz stays literal and %00page.js decodes to a path
// with a zero byte in front; neither matches an entry, so both end at /index.html. An address
// outside the origin leaves the path empty, which also gives /index.html.
TEST(Assets, RequestsResolveToEntriesWithTheirFallbacks) {
    struct Case {
        const char* uri;
        const char* key;
    } cases[] = {
        {"vorn://localhost", "/index.html"},
        {"vorn://localhost/", "/index.html"},
        {"vorn://localhost/index.html", "/index.html"},
        {"vorn://localhost/page.js/", "/page.js"},
        {"vorn://localhost/locales%2Fde.js", "/locales/de.js"},
        {"vorn://localhost/locales/de.js", "/locales/de.js"},
        {"vorn://localhost/sites", "/index.html"},
        {"vorn://localhost/terminal", "/terminal.html"},
        {"vorn://localhost/terminal.html?project=web", "/terminal.html"},
        {"vorn://localhost/terminal.html#top", "/terminal.html"},
        {"vorn://localhost/%zz", "/index.html"},
        {"vorn://localhost/%00page.js", "/index.html"},
        {"https://elsewhere.example/page.js", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(resolve_asset_key(table(), c.uri, "vorn://localhost"),
                  std::optional<std::string>(c.key));
    }
}

TEST(Assets, EveryEntryDecompressesToItsFile) {
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(assets_folder())) {
        if (!e.is_regular_file()) continue;
        ++files;
        // generic_string keeps forward slashes on every platform, which the table's keys use.
        std::string key =
            "/" + std::filesystem::relative(e.path(), assets_folder()).generic_string();
        const AssetEntry* entry = find_asset(table(), key);
        ASSERT_NE(entry, nullptr) << key;
        auto content = decompress_asset(*entry);
        ASSERT_TRUE(content) << key;
        EXPECT_EQ(*content, test::read_text(e.path())) << key;
        // Compression may enlarge a tiny file, so up to 15 bytes of growth are accepted.
        EXPECT_LT(entry->size, entry->raw_size + 16) << key;
    }
    // The loop proves that every file has an entry; equal counts then rule out entries without a
    // file.
    EXPECT_EQ(table().entries.size(), files);
    EXPECT_EQ(find_asset(table(), "/missing.js"), nullptr);
}

// The five bytes form no valid stream for the codec, and the message has to name the entry's key.
TEST(Assets, ADamagedEntryFailsToDecompress) {
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    AssetEntry bad{"/bad.js", junk, sizeof junk, 100};
    auto content = decompress_asset(bad);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().text(), "the asset /bad.js cannot be decompressed");
}

// The policy's form of a script's digest, worked out here apart from the generator's own code.
std::string sha256_source(const std::string& bytes) {
    const std::string hex = core::sha256_hex(bytes);
    std::string digest;
    // Two hex digits make one byte, so the 64 digits of a SHA-256 become 32 bytes.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    std::uint32_t bits = 0;
    int count = 0;
    // Base64 takes six bits at a time from the top of those waiting: after the first byte count is
    // 8, one character is written and 2 bits remain. Older bits left in the word do no harm, as
    // the mask keeps only six.
    for (unsigned char c : digest) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) b64.push_back(alphabet[(bits >> (count -= 6)) & 63]);
    }
    // 32 bytes are 256 bits: 42 characters use 252, and the last 4 bits are shifted left by 2 to
    // fill a 43rd. One equals sign then brings the length to 44.
    if (count > 0) b64.push_back(alphabet[(bits << (6 - count)) & 63]);
    while (b64.size() % 4) b64.push_back('=');
    return "'sha256-" + b64 + "'";
}

TEST(Assets, ScriptHashesAreThoseOfTheScriptsSorted) {
    std::vector<std::string> want;
    for (const auto& e : std::filesystem::recursive_directory_iterator(assets_folder()))
        if (e.path().extension() == ".js") want.push_back(sha256_source(test::read_text(e.path())));
    std::sort(want.begin(), want.end());
    // Taken in the table's own order and not sorted here, so the comparison checks the order as
    // well.
    std::vector<std::string> got(table().script_hashes.begin(), table().script_hashes.end());
    EXPECT_EQ(got, want);
    // A fixed count keeps the test from passing with two empty lists.
    EXPECT_EQ(got.size(), 2u);
}

TEST(Assets, PagesGetTheirPolicyWithTheScriptHashes) {
    const std::string policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src "
        "ipc: "
        "ipc://localhost";
    // Only the shared script hashes are expected, in table order. An inline script hash for either
    // tested page would add to the policy and break these comparisons.
    std::string hashes;
    for (const char* h : table().script_hashes) hashes += std::string(" ") + h;
    EXPECT_EQ(page_policy(policy, table(), "/index.html"), policy + "; script-src 'self'" + hashes);
    // An existing script-src keeps its sources and gains 'self' and the hashes.
    EXPECT_EQ(
        page_policy("default-src 'self'; script-src 'wasm-unsafe-eval'", table(), "/terminal.html"),
        "default-src 'self'; script-src 'wasm-unsafe-eval' 'self'" + hashes);
    EXPECT_EQ(page_policy("script-src 'self'", table(), "/index.html"),
              "script-src 'self'" + hashes);
    // Without any hash the policy stays as configured.
    AssetTable no_scripts{table().entries, {}, {}};
    EXPECT_EQ(page_policy(policy, no_scripts, "/index.html"), policy);
}

TEST(Assets, ContentTypesByName) {
    struct Case {
        const char* key;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/main.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/logo.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/vendor/xterm/LICENSE", "text/plain; charset=utf-8"},
        {"/data.bin", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace vorn::shell
