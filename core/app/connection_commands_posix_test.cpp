// The page command `status`: healthy from the report's SSH and DNS lines, and the sites list
// from the code folder and the applied sync rules.
#include "connection_commands.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "settings.h"
#include "sync_json.h"
#include "temp_dir.h"

namespace vorn::core::app {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;
using test::read_text;

// Has to equal the arguments of the status check's login test, or the scripted ssh answer would
// not apply. BatchMode keeps ssh from asking for a password.
const Args kLogin = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "vorn", "true"};

// A laptop whose HOME points at a temporary folder. The env member reads the path of home, so it
// must be declared after it.
struct Laptop {
    test::TempDir home;
    test::ScopedEnv env{"HOME", home.path().c_str()};
    FakeHost host;
    Laptop() {
        host.set_root(home.path().string());  // no resolver files: nothing Linux-specific
        host.on("tailscale", {"status", "--json"},
                ok_output(read_text(test::fixture("tailscale-status.json"))));
    }
    // Writes the record that makes the laptop count as connected; a test that skips this call gets
    // the unconnected state.
    void connect() {
        test::write_text(config_dir(home.path()) / "laptop.json",
                         "{\"server\":\"vorn\",\"address\":\"100.88.14.9\",\"code_dir\":\"" +
                             (home / "Code").string() + "\"}");
    }
    // On an error the expectation fails and an empty status is returned, so the caller's checks
    // can still run without reading a missing value.
    ConnectionStatus status() {
        auto r = status_command(host, Os::MacOs);
        EXPECT_TRUE(r.ok());
        return r ? *r : ConnectionStatus{};
    }
};

// Healthy depends on two lines of the report, so the cases break the login and the route
// separately.
TEST(StatusCommand, HealthyNeedsBothTheLoginAndTheRouteWhateverTheSyncSays) {
    struct Case {
        const char* name;
        bool login;
        std::vector<std::string> resolved;
        bool healthy;
    };
    const Case cases[] = {
        {"login and route", true, {"100.88.14.9"}, true},
        {"no login", false, {"100.88.14.9"}, false},
        {"route elsewhere", true, {"10.0.0.1"}, false},
        {"nothing resolves", true, {}, false},
    };
    for (const auto& c : cases) {
        Laptop l;
        l.connect();
        // 255 is the status ssh itself uses for its own errors, such as a refused login.
        l.host.on("ssh", kLogin, c.login ? ok_output() : failed_output("denied\n", 255));
        l.host.on_resolve(std::string("vorn-check.") + settings::dns_suffix, c.resolved);
        // Both syncs broken: not part of healthy.
        l.host.on_any("mutagen", failed_output("no matching sessions\n"));
        const ConnectionStatus s = l.status();
        // Connected stays true in every case, since a record exists and a report can be made even
        // when its checks fail.
        EXPECT_TRUE(s.connected) << c.name;
        EXPECT_EQ(s.healthy, c.healthy) << c.name << "\n" << s.report;
        EXPECT_EQ(s.server, std::optional<std::string>("vorn")) << c.name;
    }
}

// The folders _tmp and .git and the plain file must not appear, and web, which is both a folder
// and an applied project, must appear once.
TEST(StatusCommand, SitesAreTheVisibleCodeFoldersAndTheAppliedProjectsSortedOnce) {
    Laptop l;
    l.connect();
    for (const char* dir : {"web", "_tmp", ".git", "Api"})
        std::filesystem::create_directories(l.home / "Code" / dir);
    test::write_text(l.home / "Code/notes.txt", "a file, not a site\n");
    SyncSpec spec = default_sync_spec();
    spec.projects = {"web", "docs"};
    ASSERT_TRUE(store_applied_sync_spec(config_dir(l.home.path()), spec).ok());
    // Api comes first because the sort compares bytes and capitals precede small letters.
    EXPECT_EQ(l.status().sites, (std::vector<std::string>{"Api", "docs", "web"}));

    // A code folder that cannot be listed still gives the applied projects.
    std::filesystem::remove_all(l.home / "Code");
    // The missing folder adds nothing, so only the projects from the stored rules remain.
    EXPECT_EQ(l.status().sites, (std::vector<std::string>{"docs", "web"}));
}

// The failed report is turned into a status and not an error, so status() still succeeds without
// connect().
TEST(StatusCommand, WithoutARecordNothingButTheMessage) {
    Laptop l;
    const ConnectionStatus s = l.status();
    // Comparing the dumped text also fixes the key order and the null server.
    EXPECT_EQ(
        connection_status_json(s).dump(),
        R"({"connected":false,"healthy":false,"server":null,)"
        R"("report":"this laptop is not connected yet; run vorn laptop connect","sites":[]})");
}

}  // namespace
}  // namespace vorn::core::app
