/*
 * Tests the share bodies with HOME pointed at a temporary folder, since the bodies look the home
 * folder up themselves and take no path for it. Commands go to a FakeHost with scripted answers,
 * while files and settings are real ones under that folder. The replies are compared as JSON
 * values or error texts.
 */
#include "share_commands.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "temp_dir.h"

namespace vorn::core::app {
namespace {

// Both helpers return a reference into the reply without checking which kind it is. A temporary
// reply lives until the comparison around it is done, so the calls can be nested in EXPECT_EQ.
const Json& value(const Result<Json>& r) {
    return *r;
}
const std::string& error(const Result<Json>& r) {
    return r.error().text();
}

using test::failed_output;
using test::FakeHost;
using test::ok_output;

TEST(ShareCommands, NoHomeChangesNothing) {
    // An empty HOME counts as none: the current folder must never stand in for it.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        test::ScopedEnv no_home("HOME", home);
        FakeHost host;
        const Result<Json> replies[] = {shots_enabled(),
                                        shots_keep_days(),
                                        shots_set(host, false),
                                        shots_set_keep(host, 3),
                                        shots_send(host, Os::Linux),
                                        shots_send_files(host, Os::Linux, {"/etc/hostname"}),
                                        shots_use_for_mac(host),
                                        setup_folder_check(host, "")};
        for (const auto& r : replies) {
            EXPECT_EQ(error(r), "the home directory is not set");
        }
        // None of the eight bodies got as far as running a command.
        EXPECT_TRUE(host.calls().empty());
    }
}

TEST(ShareCommands, SwitchRepliesWithTheTrimmedProgress) {
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path().c_str());
    FakeHost host;
    host.on_any("mutagen", failed_output("Error: unable to locate requested sessions"));
    // The version call has its own answer beside the general failure, so Mutagen counts as
    // installed while its session commands find nothing. Switching off still succeeds then.
    host.on("mutagen", {"version"}, ok_output("0.18.1\n"));
    EXPECT_EQ(value(shots_set(host, false)), "File sharing is off.");
    EXPECT_EQ(value(shots_enabled()), false);
    // The number of days is kept although sharing is off: the reply tells the state, and the next
    // line reads 400 back.
    EXPECT_EQ(value(shots_set_keep(host, 400)), "File sharing is off.");
    EXPECT_EQ(value(shots_keep_days()), 400);

    FakeHost no_mutagen;
    // Without Mutagen, switching off succeeds with nothing to say, and the reply is an empty
    // string, not null.
    EXPECT_EQ(value(shots_set(no_mutagen, false)), "");
}

TEST(ShareCommands, SendReplies) {
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path().c_str());
    FakeHost host;
    // The host name, without its line end, becomes the folder "box" in the paths expected below.
    host.on("hostname", {}, ok_output("box\n"));
    host.on_any("mutagen", ok_output());
    host.on_any("sh", ok_output());
    test::write_text(home / "a.txt", "a");
    test::write_text(home / "b.txt", "b");
    EXPECT_EQ(value(shots_send_files(host, Os::Linux,
                                     {(home / "a.txt").string(), (home / "b.txt").string()})),
              "Sent. Paste into the agent: /home/dev/Share/box/a.txt\n/home/dev/Share/box/b.txt");
    // No file list and no image on the clipboard.
    EXPECT_EQ(error(shots_send(host, Os::Linux)), "the clipboard holds no image");
}

TEST(ShareCommands, ScreenshotFolder) {
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path().c_str());
    FakeHost host;
    host.on_any("defaults", ok_output());
    // A failing killall must not turn the reply into an error.
    host.on_any("killall", failed_output("no such process"));
    EXPECT_EQ(value(shots_use_for_mac(host)), "macOS now saves screenshots into ~/vorn-share.");
}

TEST(ShareCommands, FolderCheckResolvesTheTypedFolder) {
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path().c_str());
    // The foreign session syncs Code/pics, a folder inside the code folder and not the folder
    // itself, which is enough for the warning.
    const std::string listing =
        std::string(80, '-') +
        "\nName: photos\nIdentifier: sync_a\nAlpha:\n\tURL: " + (home / "Code" / "pics").string() +
        "\nBeta:\n\tURL: nas:/p\n";
    FakeHost host;
    // The lookup of the vorn-code session fails here, and the check must still go on to the full
    // list.
    host.on("mutagen", {"sync", "list", "vorn-code"}, failed_output(""));
    host.on("mutagen", {"sync", "list"}, ok_output(listing));
    // Blank text resolves to the default, Code under the home folder.
    EXPECT_EQ(
        value(setup_folder_check(host, "  ")),
        (home / "Code").string() +
            " is already synced by another file sync session ('photos'). Syncing it with your vorn "
            "server too would copy everything between both machines.");
    // A folder that neither holds nor lies in the synced one raises no concern, so the reply is
    // null.
    EXPECT_EQ(value(setup_folder_check(host, "~/Elsewhere")), nullptr);
}

}  // namespace
}  // namespace vorn::core::app
