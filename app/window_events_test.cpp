/*
 * Checks the tray probe and the close-to-tray setting without asking the real desktop. A fake host
 * gives prepared gdbus replies and records the calls, and the setting is read from files in a
 * temporary folder. Both lean towards the default: a failed probe or an unreadable file still
 * gives true.
 */
#include "window_events.h"

#include <gtest/gtest.h>

#include "close_to_tray.h"
#include "fake_host.h"
#include "temp_dir.h"

namespace vorn::test {

// Has to match the argument list in tray_host_available, word for word and in order, since the
// prepared reply is registered under it.
const core::Args probe_args = {"call",
                               "--session",
                               "--dest",
                               "org.freedesktop.DBus",
                               "--object-path",
                               "/org/freedesktop/DBus",
                               "--method",
                               "org.freedesktop.DBus.NameHasOwner",
                               "org.kde.StatusNotifierWatcher"};

TEST(TrayHostProbe, AsksTheSessionBusForAWatcher) {
    struct Case {
        const char* name;
        CommandOutput reply;
        bool present;
    };
    const Case cases[] = {
        {"watcher owned", ok_output("(true,)\n"), true},
        {"no watcher", ok_output("(false,)\n"), false},
        {"gdbus missing", failed_output("gdbus: not found"), true},
        {"gdbus fails", failed_output("Error connecting: no bus", 1), true},
    };
    for (const Case& c : cases) {
        // A new host for each case, so the call count below starts from zero.
        FakeHost host;
        host.on("gdbus", probe_args, c.reply);
        EXPECT_EQ(app::tray_host_available(host, core::Os::Linux), c.present) << c.name;
        // ASSERT and not EXPECT: the next check reads calls()[0], which needs a recorded call.
        ASSERT_EQ(host.calls().size(), 1u) << c.name;
        EXPECT_FALSE(host.calls()[0].input.has_value()) << c.name;
    }
}

TEST(TrayHostProbe, IsNeverRunOutsideLinux) {
    for (core::Os os : {core::Os::MacOs, core::Os::Windows}) {
        FakeHost host;
        // This reply would mean "no host" on Linux, so a true result shows that gdbus had no say
        // in it.
        host.on_any("gdbus", ok_output("(false,)\n"));
        EXPECT_TRUE(app::tray_host_available(host, os));
        EXPECT_TRUE(host.calls().empty());
    }
}

TEST(CloseToTray, OffOnlyWhenTheFileSaysOff) {
    struct Case {
        std::optional<std::string> file;
        bool enabled;
    };
    // Space around the word is ignored but its case is not: "  off \t" turns the setting off,
    // "Off" leaves it on.
    const Case cases[] = {
        {std::nullopt, true}, {"off", false}, {"off\n", false}, {"  off \t", false},
        {"Off", true},        {"on", true},   {"", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // nullopt leaves the file missing, while "" creates an empty one; both have to mean on.
        if (c.file) write_text(dir / "close-to-tray", *c.file);
        EXPECT_EQ(app::close_to_tray_enabled(dir.path()), c.enabled) << c.file.value_or("(none)");
    }
}

TEST(CloseToTray, AnUnreadableFileMeansOn) {
    TempDir dir;
    std::filesystem::create_directory(dir / "close-to-tray");  // reading a folder fails
    EXPECT_TRUE(app::close_to_tray_enabled(dir.path()));
}

}  // namespace vorn::test
