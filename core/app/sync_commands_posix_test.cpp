/*
 * Follows one save through its stages: the request to the cloud, the wait, and the applying of the
 * rules. The tests differ in whether the laptop is signed in and connected, and read from the
 * FakeHost which stages were reached.
 */
#include "sync_commands.h"

#include <gtest/gtest.h>

#include "app_token.h"
#include "fake_host.h"
#include "folders.h"
#include "settings.h"
#include "temp_dir.h"

namespace vorn::core::app {
namespace {

using test::FakeHost;
using test::ok_output;

struct Rig {
    test::TempDir home;
    test::ScopedEnv env{"HOME", home.path().c_str()};
    // Clears an override of the service's address that the test machine may have set. A variable
    // needs a name, so when the settings give none, an unused one is cleared instead.
    test::ScopedEnv no_override{settings::api_base_override_env[0] ? settings::api_base_override_env
                                                                   : "VORN_UNUSED_OVERRIDE",
                                nullptr};
    FakeHost host;
    fs::path config = config_dir(home.path());
    const Json form = {{"enabled", true}, {"synced_projects", Json::array()}};

    void sign_in() {
        // For Windows the token goes straight to a file in the config folder, with no keychain
        // command to script. It needs the prefix, or the lookup would not accept it.
        ASSERT_TRUE(store_app_token(host, Os::Windows, config,
                                    std::string(settings::app_token_prefix) + "Unit-t0ken"));
        // The scripted output is the body followed by the status on a line of its own.
        host.on("curl", {"--config", "-"}, ok_output("{}\n200"));
    }
    void connect() {
        test::write_text(config / "laptop.json",
                         "{\"server\":\"vorn\",\"address\":\"100.64.0.7\",\"code_dir\":\"" +
                             (home / "Code").string() + "\"}");
    }
};

TEST(SyncCommands, CloudErrorChangesNothing) {
    Rig r;
    r.connect();
    const auto reply = save_sync(r.host, Os::Windows, 7, r.form);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text(), "not signed in");
    // The refused save comes before the wait, so neither sleep nor Mutagen is reached, although
    // laptop.json is there.
    EXPECT_TRUE(r.host.slept().empty());
    EXPECT_TRUE(r.host.calls_of("mutagen").empty());
}

TEST(SyncCommands, NotConnectedSavesWithoutWaiting) {
    Rig r;
    r.sign_in();
    const auto reply = save_sync(r.host, Os::Windows, 7, r.form);
    EXPECT_EQ(*reply, "Saved.");
    EXPECT_TRUE(r.host.slept().empty());
    const auto curl = r.host.calls_of("curl");
    ASSERT_EQ(curl.size(), 1u);
    // With "--config -" curl reads its options from its input, so the address is looked for there
    // and not in the arguments.
    EXPECT_NE(curl[0].input->find("/api/v1/app/servers/7/sync"), std::string::npos);
}

TEST(SyncCommands, ConnectedWaitsAndApplies) {
    Rig r;
    r.sign_in();
    r.connect();
    const auto reply = save_sync(r.host, Os::Windows, 7, r.form);  // mutagen missing
    ASSERT_TRUE(reply.ok());
    EXPECT_TRUE(reply->get<std::string>().starts_with(
        "Saved.\nMutagen is not installed, so nothing syncs yet."));
    // The host only records the wait, so the test does not take three seconds.
    ASSERT_EQ(r.host.slept().size(), 1u);
    EXPECT_EQ(r.host.slept()[0].seconds, 3u);
}

TEST(SyncCommands, NoHome) {
    test::ScopedEnv no_home("HOME", nullptr);
    FakeHost host;
    EXPECT_EQ(save_sync(host, Os::Linux, 1, Json::object()).error().text(),
              "the home directory is not set");
}

}  // namespace
}  // namespace vorn::core::app
