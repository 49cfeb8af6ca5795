/*
 * Drives the keeper loop for a fixed number of passes with a sleep that only takes notes. The
 * tests look at three things: the commands the host was given, the lines reported and the seconds
 * slept.
 */
#include "sync_keeper.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "laptop_config.h"
#include "temp_dir.h"

namespace vorn::core::app {
namespace {

using test::FakeHost;
using test::ok_output;

struct Keeper {
    test::TempDir home;
    test::ScopedEnv env{"HOME", home.path().c_str()};
    std::vector<std::string> lines;
    std::vector<std::uint64_t> slept;

    void run(FakeHost& host, int passes) {
        // Counts down inside the stop condition: with 3 passes it says yes at 3, 2 and 1 and no at
        // 0, which gives three passes and three sleeps.
        int left = passes;
        run_sync_keeper(
            host, [this](Duration d) { slept.push_back(d.seconds); },
            [this](const std::string& line) { lines.push_back(line); },
            [&left] { return left-- > 0; });
    }
    void connect() {
        // save_laptop_config only gives the text; the test puts it in the file the keeper reads.
        auto json = save_laptop_config({"vorn", "100.64.0.7", home.path() / "Code"});
        test::write_text(config_dir(home.path()) / "laptop.json", *json);
    }
};

TEST(SyncKeeper, NotConnectedOnlySleeps) {
    Keeper k;
    FakeHost host;
    k.run(host, 3);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(k.lines.empty());
    EXPECT_EQ(k.slept, (std::vector<std::uint64_t>{300, 300, 300}));

    // A damaged file counts as not connected and must not fill the log with a line at each pass.
    test::write_text(config_dir(k.home.path()) / "laptop.json", "{ damaged");
    k.run(host, 1);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(k.lines.empty());
}

TEST(SyncKeeper, ConnectedPassRunsAtOnceAndMissingMutagenIsQuiet) {
    Keeper k;
    k.connect();
    FakeHost host;  // no mutagen: both steps give their advice and succeed
    // Minus one means no sleep yet, so only the first sleep stores the number of calls.
    int calls_before_sleep = -1;
    run_sync_keeper(
        host,
        [&](Duration) {
            if (calls_before_sleep < 0) calls_before_sleep = static_cast<int>(host.calls().size());
        },
        [&](const std::string& line) { k.lines.push_back(line); },
        [n = 1]() mutable { return n-- > 0; });
    EXPECT_GT(calls_before_sleep, 0);  // the first pass ran before the first sleep
    EXPECT_EQ(host.calls_of("mutagen").front().args, (Args{"version"}));
    EXPECT_TRUE(k.lines.empty());
}

TEST(SyncKeeper, EachFailureHasItsLineAndSharingStillRuns) {
    Keeper k;
    k.connect();
    FakeHost host;
    // Mutagen answers its version but fails otherwise, and ssh cannot connect, so both steps
    // really fail instead of giving advice.
    host.on_any("mutagen", test::failed_output("Error: unable to connect to daemon"));
    host.on("mutagen", {"version"}, ok_output("0.18.1\n"));
    host.on_any("ssh",
                test::failed_output("ssh: connect to host vorn port 22: Connection refused", 255));
    k.run(host, 1);
    ASSERT_EQ(k.lines.size(), 2u) << (k.lines.empty() ? "" : k.lines[0]);
    // Searching from the end with a limit of 0 can match only at the very start, so this tests the
    // prefix.
    EXPECT_EQ(k.lines[0].rfind("vorn: sync rules: ", 0), 0u) << k.lines[0];
    EXPECT_EQ(k.lines[1].rfind("vorn: file sharing: ", 0), 0u) << k.lines[1];
    EXPECT_EQ(k.lines[0].back(), '\n');
}

}  // namespace
}  // namespace vorn::core::app
