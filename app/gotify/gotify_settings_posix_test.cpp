// The Gotify settings file's POSIX mode: owner-only, pretty, and written on every save.
#include <gtest/gtest.h>

#include "gotify_settings.h"
#include "temp_dir.h"
#include "text.h"

namespace vorn::app {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

unsigned mode_of(const std::filesystem::path& p) {
    std::error_code ec;
    return static_cast<unsigned>(std::filesystem::status(p, ec).permissions()) & 0777;
}

Settings with(std::string server, std::string client, bool enabled = false,
              std::int64_t min_priority = 0) {
    Settings s;
    s.enabled = enabled;
    s.server = std::move(server);
    s.client_token = std::move(client);
    s.min_priority = min_priority;
    return s;
}

TEST(GotifySettings, TheFileIsPrettyOwnerOnlyAndEverySaveCounts) {
    TempDir dir;
    // An older file readable by others is replaced by one that is not.
    write_text(dir / "gotify.json", "{}");
    std::filesystem::permissions(dir / "gotify.json", std::filesystem::perms(0644));
    Settings s = with("https://g.example/", "C\"q\\", true, 4);
    s.app_token = "A\xC3\xA9\x01";
    s.sound = false;
    const auto before = gotify_settings_generation.load();
    ASSERT_TRUE(save_gotify_settings(dir.path(), s));
    EXPECT_EQ(read_text(dir / "gotify.json"),
              "{\n"
              "  \"enabled\": true,\n"
              "  \"server\": \"https://g.example\",\n"
              "  \"client_token\": \"C\\\"q\\\\\",\n"
              "  \"app_token\": \"A\xC3\xA9\\u0001\",\n"
              "  \"sound\": false,\n"
              "  \"min_priority\": 4\n"
              "}");
    EXPECT_EQ(mode_of(dir / "gotify.json"), 0600u);
    EXPECT_EQ(gotify_settings_json(load_gotify_settings(dir.path())).dump(),
              "{\"enabled\":true,\"server\":\"https://g.example\",\"client_token\":\"C\\\"q\\\\\","
              "\"app_token\":\"A\xC3\xA9\\u0001\",\"sound\":false,\"min_priority\":4}");
    // Unchanged settings still tell the listener to start over.
    ASSERT_TRUE(save_gotify_settings(dir.path(), load_gotify_settings(dir.path())));
    EXPECT_EQ(gotify_settings_generation.load(), before + 2);

    // A folder that cannot be made: the system's text, and the counter stays.
    write_text(dir / "file", "x");
    auto failed = save_gotify_settings(dir / "file", s);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("os error"), std::string::npos) << failed.error().text();
    EXPECT_EQ(gotify_settings_generation.load(), before + 2);
}

}  // namespace
}  // namespace vorn::app
