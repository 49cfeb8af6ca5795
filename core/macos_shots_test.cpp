/*
 * Checks against a fake host that the screenshot location is set, that a failed restart is
 * tolerated and that a refused write is reported.
 */
#include "macos_shots.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

TEST(MacosShots, PointsTheLocationAtTheShareFolder) {
    test::TempDir home;
    const auto share = home / "vorn-share";
    FakeHost host;
    bool folder_first = false;
    // The handler runs during the call itself, so it sees whether the share folder already existed
    // when the location was written.
    host.on("defaults", {"write", "com.apple.screencapture", "location", share.string()},
            [&](const test::Call&) -> Result<CommandOutput> {
                folder_first = std::filesystem::is_directory(share);
                return ok_output();
            });
    // The restart fails here on purpose: the location is already stored, so the whole step must
    // still succeed.
    host.on("killall", {"SystemUIServer"}, failed_output("No matching processes were found\n"));
    ASSERT_TRUE(set_screenshot_folder(host, home.path()));
    ASSERT_TRUE(set_screenshot_folder(host, home.path()));  // a second run is the same
    EXPECT_TRUE(folder_first);
    EXPECT_EQ(host.calls_of("defaults").size(), 2u);
    EXPECT_EQ(host.calls_of("killall").size(), 2u);
}

TEST(MacosShots, RefusedWrite) {
    test::TempDir home;
    FakeHost host;  // defaults not installed
    auto done = set_screenshot_folder(host, home.path());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "cannot change the screenshot folder: defaults: not found");
    // After a refused write nothing has changed, so the UI server must not be restarted.
    EXPECT_TRUE(host.calls_of("killall").empty());

    // The spaces and the line feed around this text must be gone from the reported error.
    host.on_any("defaults", failed_output("  Could not write domain\n"));
    EXPECT_EQ(set_screenshot_folder(host, home.path()).error().text(),
              "cannot change the screenshot folder: Could not write domain");
}

}  // namespace
}  // namespace vorn::core
