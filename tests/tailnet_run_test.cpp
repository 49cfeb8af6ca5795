// Finding the server through real runs of the stand-in Tailscale tool, which prints the real
// status fixtures, or variants of them with several machines of the server's name.

#include "tailnet.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "standins.h"
#include "system_host.h"
#include "tailscale_variant.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

using core::tailnet::find_server_on_tailnet;
using core::tailnet::read_tailnet_state;
using core::tailnet::tailnet_state_json;

// How one run against the stand-in came out; the tool must have been asked exactly once.
std::string find_with(const Standins& standins, const std::string& name) {
    core::SystemHost host;
    const auto r = find_server_on_tailnet(host, core::Os::Linux, name);
    const auto calls = standins.calls_of("tailscale");
    EXPECT_EQ(calls.size(), 1u);
    if (!calls.empty()) {
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"status", "--json"}));
        EXPECT_FALSE(calls[0].input.has_value());
    }
    return r ? "ok " + *r : r.error().text();
}

TEST(Tailnet, FindsTheServerOnARunningTailnet) {
    Standins standins({"tailscale"});
    EXPECT_EQ(find_with(standins, "vorn"), "ok 100.88.14.9");
}

TEST(Tailnet, StoppedOrSignedOutTailscaleIsReportedAsSuch) {
    const std::pair<std::string, std::string> cases[] = {
        {"tailscale-status-stopped.json", "Stopped"},
        {"tailscale-status-needslogin.json", "NeedsLogin"},
    };
    for (const auto& [file, backend] : cases) {
        Standins standins({"tailscale"});
        standins.set("ts-status", fixture(file).string());
        EXPECT_EQ(
            find_with(standins, "vorn"),
            "Tailscale is " + backend + "; open it and log in with the account your server uses");
        core::SystemHost host;
        EXPECT_EQ(tailnet_state_json(read_tailnet_state(host, core::Os::Linux).value()).dump(),
                  R"({"state":"logged_out","backend":")" + backend + "\"}");
    }
}

TEST(Tailnet, DaemonDownIsNotRunningAndNoToolIsMissing) {
    {
        Standins standins({"tailscale"});
        standins.set("ts-mode", "down");
        EXPECT_EQ(find_with(standins, "vorn"),
                  "Tailscale is not running: failed to connect to local tailscaled; it doesn't "
                  "appear to be running (sudo systemctl start tailscaled ?)");
        core::SystemHost host;
        EXPECT_EQ(tailnet_state_json(read_tailnet_state(host, core::Os::Linux).value()).dump(),
                  R"({"state":"missing"})");
    }
    TempDir empty;
    ScopedEnv path("PATH", empty.path().c_str());
    core::SystemHost host;
    EXPECT_EQ(tailnet_state_json(read_tailnet_state(host, core::Os::Linux).value()).dump(),
              R"({"state":"missing"})");
}

TEST(Tailnet, SeveralMachinesWithTheServersName) {
    struct Case {
        std::string key;  // sorts before or after the real server's key
        bool online;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        // The first match in key order decides, even when it is offline.
        {"nodekey:0000aa", false, "vorn",
         "vorn is offline on your tailnet; check the server with 'sudo vorn host status'"},
        {"nodekey:ffffaa", false, "vorn", "ok 100.88.14.9"},
        // Two online machines answer to the name: neither is taken; the address still works.
        {"nodekey:ffffaa", true, "vorn",
         "more than one machine called 'vorn' is online on your tailnet (vorn.example.ts.net., "
         "vorn-1.example.ts.net.); pass --server with its address"},
        {"nodekey:ffffaa", true, "100.88.14.9", "ok 100.88.14.9"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_text(dir / "status.json", tailscale_status_with([&](nlohmann::ordered_json& j) {
                       add_server_like_peer(j, c.key, "vorn-1.example.ts.net.", c.online);
                   }));
        Standins standins({"tailscale"});
        standins.set("ts-status", (dir / "status.json").string());
        EXPECT_EQ(find_with(standins, c.name), c.expected) << c.key << " " << c.name;
    }
}

}  // namespace
}  // namespace vorn::test
