/*
 * Runs disconnect_laptop against a scripted host and real files in a temporary home, then compares
 * the files left behind, the programs called and the text shown to the user. The elevated DNS step
 * sits in the middle of the flow: the sync sessions end before it, while the SSH block and
 * laptop.json go only after it. The tests therefore cover that step succeeding, being refused and
 * failing to start, and also a home where nothing was set up.
 */
#include "disconnect_flow.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "ssh_access.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::FakeHost;
using test::ok_output;
using test::TempDir;

// In the order of the termination loop, because comparing vectors compares their order too.
const std::vector<std::string> sessions = {"vorn-code", "vorn-share", "vorn-share-out",
                                           "vorn-shots"};

struct Laptop {
    TempDir home;
    Laptop() {
        // An entry of the user's own, written before the block is added, so the tests can show
        // that removing the block restores the file exactly.
        test::write_text(home / ".ssh" / "config", "Host other\n    User me\n");
        EXPECT_TRUE(write_ssh_block(home.path(), "100.64.0.7").ok());
        test::write_text(config_dir(home.path()) / "laptop.json", "{}");
        test::write_text(config_dir(home.path()) / "ca.pem", "cert");
        test::write_text(home / "Code" / "web" / "index.html", "mine");
    }
};

TEST(Disconnect, UndoesTheConnectionAndKeepsTheFiles) {
    Laptop laptop;
    FakeHost host;
    host.on_any("mutagen", ok_output());
    BufferSink out;
    ASSERT_TRUE(disconnect_laptop(host, laptop.home.path(), Os::Linux, Elevation::Sudo, out).ok());
    EXPECT_EQ(out.text(),
              "Disconnected. Your files stay on both sides; the certificate stays trusted.\n");

    std::vector<std::string> terminated;
    for (const auto& c : host.calls_of("mutagen")) {
        // An ASSERT, since the lines below index into the arguments.
        ASSERT_EQ(c.args.size(), 3u);
        EXPECT_EQ(c.args[0] + " " + c.args[1], "sync terminate");
        terminated.push_back(c.args[2]);
    }
    EXPECT_EQ(terminated, sessions);
    const auto sudo = host.calls_of("sudo");
    // One sudo call means the user is asked for approval once.
    ASSERT_EQ(sudo.size(), 1u);
    EXPECT_EQ(
        sudo[0].args,
        (Args{"sh", "-c",
              "rm -f /etc/systemd/resolved.conf.d/vorn.conf && (systemctl restart systemd-resolved "
              "|| true)"}));
    EXPECT_EQ(test::read_text(laptop.home / ".ssh" / "config"), "Host other\n    User me\n");
    EXPECT_FALSE(fs::exists(config_dir(laptop.home.path()) / "laptop.json"));
    EXPECT_TRUE(fs::exists(config_dir(laptop.home.path()) / "ca.pem"));
    EXPECT_EQ(test::read_text(laptop.home / "Code" / "web" / "index.html"), "mine");
}

TEST(Disconnect, ARefusedPromptStillRemovesBlockAndRecordAndSaysTheRouteStays) {
    Laptop laptop;
    FakeHost host;  // no mutagen at all: the terminations fail quietly
    // A false status is a refusal, not an error, so the flow goes on to remove the block and the
    // record and adds the note.
    host.on_status("sudo", false);
    BufferSink out;
    ASSERT_TRUE(disconnect_laptop(host, laptop.home.path(), Os::Linux, Elevation::Sudo, out).ok());
    EXPECT_EQ(out.text(),
              "Note: the DNS routing is still in place; run vorn laptop disconnect again and "
              "approve the prompt to "
              "remove it.\nDisconnected. Your files stay on both sides; the certificate stays "
              "trusted.\n");
    EXPECT_FALSE(fs::exists(config_dir(laptop.home.path()) / "laptop.json"));
    EXPECT_EQ(test::read_text(laptop.home / ".ssh" / "config"), "Host other\n    User me\n");
}

// The start error returns before the block and laptop.json are touched, so both are still there
// for a later attempt.
TEST(Disconnect, AMissingElevationProgramEndsBeforeTheBlockGoes) {
    Laptop laptop;
    FakeHost host;
    host.on_status("sudo", CoreError::os(ENOENT));
    BufferSink out;
    auto r = disconnect_laptop(host, laptop.home.path(), Os::Linux, Elevation::Sudo, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "sudo: not found");
    EXPECT_EQ(host.calls_of("mutagen").size(), 4u);  // the sessions were already stopped
    EXPECT_TRUE(fs::exists(config_dir(laptop.home.path()) / "laptop.json"));
    EXPECT_NE(test::read_text(laptop.home / ".ssh" / "config").find("# >>> vorn >>>"),
              std::string::npos);
    EXPECT_EQ(out.text(), "");
}

TEST(Disconnect, ANeverConnectedLaptop) {
    TempDir home;
    FakeHost host;
    BufferSink out;
    // The unscripted sudo call counts as a success here, since the output has no note about the
    // DNS route.
    ASSERT_TRUE(disconnect_laptop(host, home.path(), Os::Linux, Elevation::Sudo, out).ok());
    EXPECT_EQ(out.text(),
              "Disconnected. Your files stay on both sides; the certificate stays trusted.\n");
    // Removing a block that was never written must not create the SSH folder.
    EXPECT_FALSE(fs::exists(home / ".ssh"));
}

}  // namespace
}  // namespace vorn::core
