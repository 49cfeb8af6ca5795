/*
 * Checks the name and ignore helpers on plain values, and apply_sync_rules as a whole against a
 * fake host. The whole runs are judged by the order of the mutagen calls, the text written to the
 * sink and the rules stored afterwards. Several failure tests read sync.json before the run and
 * compare it after, because the unchanged file is what lets a later run see the same difference
 * again.
 */
#include "sync_rules.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "sync_rules_rig.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using namespace sync_test;

TEST(SyncRules, NamesAndIgnores) {
    // "x.." is accepted because dots are refused only in first place.
    for (const char* good : {"web", "a.b", "A_1-x", "x.."})
        EXPECT_TRUE(is_sync_project_name(good)) << good;
    // The last name is UTF-8 text whose two final bytes lie outside the accepted ASCII ranges.
    for (const char* bad : {"", ".cache", "..", "a b", "a/b", "a\\b", "caf\xC3\xA9"})
        EXPECT_FALSE(is_sync_project_name(bad)) << bad;
    // ".cache" and "a b" fail the name check, so just web and api become patterns, after the plain
    // ignores and in list order.
    const auto s = rules(true, {"node_modules"}, {"web", ".cache", "a b", "api"});
    EXPECT_EQ(effective_ignores(s), (std::vector<std::string>{"node_modules", "/web", "/api"}));
}

TEST(SyncRules, ReturningProjects) {
    const auto old_on = rules(true, {}, {"web", "api"});
    const auto old_off = rules(false, {});
    // Listed, syncing now, and server-only before (or sync was off): returning.
    EXPECT_EQ(returning_projects(rules(true, {}, {"api"}, {"web", "api", "web", ".x"}), old_on),
              (std::vector<std::string>{"web", "web"}));
    EXPECT_EQ(returning_projects(rules(true, {}, {}, {"web", "docs"}), old_off),
              (std::vector<std::string>{"web", "docs"}));
    // docs was neither server-only nor switched off under the old rules, so it was syncing
    // already.
    EXPECT_TRUE(returning_projects(rules(true, {}, {}, {"docs"}), old_on).empty());
}

TEST(SyncRules, MutagenMissingWritesOnlyTheAdvice) {
    test::TempDir dir;
    FakeHost host;  // nothing scripted: mutagen and ssh are "not found"
    BufferSink sink;
    ASSERT_TRUE(apply_sync_rules(host, dir / "config", dir / "Code", sink));
    EXPECT_TRUE(sink.text().starts_with("  Mutagen is not installed, so nothing syncs yet."));
    EXPECT_TRUE(sink.text().ends_with(") and rerun vorn laptop connect.\n"));
    EXPECT_TRUE(host.calls_of("ssh").empty());
    // Taking the lock would have created this folder, so its absence shows that the run ended
    // before that.
    EXPECT_FALSE(fs::exists(dir / "config"));
}

TEST(SyncRules, UpToDateLeavesTheSessionAndRestoresTheCopy) {
    Rig r;
    const auto s = rules(true, {"a", "b"}, {"web"});
    r.server_rules(s);
    r.applied(s);
    r.session_listed();
    // An existing web folder is what triggers the second notice, although the session itself is
    // left alone.
    fs::create_directories(r.code / "web");
    ASSERT_TRUE(r.run());
    EXPECT_EQ(
        r.sink.text(),
        "  The sync session is up to date.\n  Server only, no longer synced: web. The copies in " +
            r.code.string() + " can be deleted.\n");
    // A single list call: no flush, terminate or create for a session that matches.
    EXPECT_EQ(r.mutagen_calls(), (std::vector<Args>{list_code}));
    EXPECT_EQ(load_applied_sync_spec(r.config), s);
}

TEST(SyncRules, OnlyEnabledAndEffectiveIgnoresCount) {
    struct Case {
        const char* what;
        SyncSpec server;
        bool recreated;
    };
    // The effective ignores here are a, b and /web. The first case changes their order and the
    // second adds /api, so both re-create the session; the third differs only in version and
    // projects, which are not compared.
    const auto old = rules(true, {"a", "b"}, {"web"}, {"x"});
    const Case cases[] = {
        {"swapped ignores", rules(true, {"b", "a"}, {"web"}, {"x"}), true},
        {"new server-only project", rules(true, {"a", "b"}, {"web", "api"}, {"x"}), true},
        {"other version and projects", SyncSpec{9, true, {"a", "b"}, {"web"}, {"y"}}, false},
    };
    for (const auto& c : cases) {
        Rig r;
        r.server_rules(c.server);
        r.applied(old);
        r.session_listed();
        r.creates_ok();
        ASSERT_TRUE(r.run()) << c.what;
        if (c.recreated) {
            EXPECT_EQ(r.mutagen_calls(), (std::vector<Args>{list_code, flush_code, terminate_code,
                                                            r.create_args(c.server)}))
                << c.what;
            EXPECT_EQ(r.sink.text(), "  Applied the new sync rules.\n") << c.what;
        } else {
            EXPECT_EQ(r.mutagen_calls(), (std::vector<Args>{list_code})) << c.what;
        }
        // Holds for the third case too: version 9 and project y are stored although the session
        // was not touched.
        EXPECT_EQ(load_applied_sync_spec(r.config), c.server) << c.what;
    }
}

TEST(SyncRules, SyncTurnedOffStopsTheSessionAndKeepsTheFolder) {
    Rig r;
    r.server_rules(rules(false, {"a"}));
    r.applied(rules(true, {"a"}));
    r.session_listed();
    r.creates_ok();
    fs::create_directories(r.code / "web");
    ASSERT_TRUE(r.run());
    // The list ends with terminate, so no new session is created once sync is off.
    EXPECT_EQ(r.mutagen_calls(), (std::vector<Args>{list_code, flush_code, terminate_code}));
    EXPECT_EQ(
        r.sink.text(),
        "  File sync is off for this server: open projects over SSH (ssh vorn). Your copy in " +
            r.code.string() + " stays as it is.\n");
    EXPECT_TRUE(fs::exists(r.code / "web"));
}

TEST(SyncRules, MissingSessionIsCreatedWithTheCodeFolder) {
    Rig r;
    const auto s = rules(true, {"node_modules"}, {"web"});
    r.server_rules(s);
    // No applied rules are stored in this test, so the defaults stand in for the old ones.
    r.session_absent();
    r.creates_ok();
    ASSERT_TRUE(r.run());
    // The Rig does not create the code folder; it appears because create_code_session makes it
    // before calling mutagen.
    EXPECT_TRUE(fs::is_directory(r.code));
    EXPECT_EQ(r.mutagen_calls(), (std::vector<Args>{list_code, r.create_args(s)}));
    // The "Applied" line is reserved for a session that was replaced, so a first creation says
    // nothing.
    EXPECT_EQ(r.sink.text(), "");
}

TEST(SyncRules, RulesFileMissingOrDamagedOnTheServerMeansTheDefaults) {
    // Three ways to have no usable rules: cat fails with status 1, the JSON is cut short, or it
    // names "enabled" twice, which the strict parser refuses although the library would accept it.
    const CommandOutput replies[] = {
        failed_output("cat: .config/vorn/sync.json: No such file or directory\n", 1),
        ok_output("{\"version\": 1, \"enabled\": true"),  // cut short
        ok_output("{\"version\":1,\"enabled\":true,\"ignores\":[],\"enabled\":false}"),
    };
    for (const auto& reply : replies) {
        Rig r;
        r.host.on("ssh", cat_rules, reply);
        r.session_absent();
        r.creates_ok();
        ASSERT_TRUE(r.run()) << reply.stdout_text;
        EXPECT_EQ(r.mutagen_calls().back(), r.create_args(default_sync_spec()));
        // The defaults are stored as applied, just as rules sent by the server would be.
        EXPECT_EQ(load_applied_sync_spec(r.config), default_sync_spec());
    }
}

TEST(SyncRules, DamagedAppliedCopyCountsAsAbsent) {
    Rig r;
    fs::create_directories(r.config);
    test::write_text(r.config / "sync.json", "{\"version\": ");
    r.server_rules(default_sync_spec());
    // Flush, terminate and create are left unscripted, since a matching session needs none of
    // them.
    r.session_listed();
    ASSERT_TRUE(r.run());
    // The defaults stood in for the old rules, and they match: nothing is re-created.
    EXPECT_EQ(r.sink.text(), "  The sync session is up to date.\n");
    EXPECT_EQ(load_applied_sync_spec(r.config), default_sync_spec());
}

TEST(SyncRules, UnreachableServerChangesNothing) {
    struct Case {
        const char* what;
        FakeHost::Handler ssh;
        const char* error;
    };
    const Case cases[] = {
        {"ssh exits 255",
         [](const test::Call&) -> Result<CommandOutput> {
             // The line ending of ssh's message does not appear in the expected error text.
             return failed_output("ssh: connect to host vorn port 22: Connection refused\r\n", 255);
         },
         "cannot read the sync rules: ssh: connect to host vorn port 22: Connection refused"},
        {"ssh missing", nullptr, "cannot read the sync rules: ssh: not found"},
        {"ssh cannot start",
         [](const test::Call&) -> Result<CommandOutput> {
             // Here the call itself returns an error, so there is no exit code to look at, unlike
             // the 255 case.
             return CoreError::os(std::make_error_code(std::errc::permission_denied));
         },
         "cannot read the sync rules: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        Rig r;
        // A null handler leaves ssh unscripted, and the fake host then reports it as not found.
        if (c.ssh) r.host.on("ssh", cat_rules, c.ssh);
        const auto old = rules(true, {"a"}, {"web"});
        r.applied(old);
        const std::string before = test::read_text(r.config / "sync.json");
        r.session_listed();
        auto done = r.run();
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error().text(), c.error) << c.what;
        // The version call is filtered out of this list, so empty means that not even the session
        // listing was asked for.
        EXPECT_TRUE(r.mutagen_calls().empty()) << c.what;
        EXPECT_EQ(test::read_text(r.config / "sync.json"), before) << c.what;
        EXPECT_EQ(r.sink.text(), "") << c.what;
    }
}

TEST(SyncRules, FailedFlushKeepsSessionAndCopy) {
    Rig r;
    r.server_rules(rules(true, {"b"}));
    r.applied(rules(true, {"a"}));
    const std::string before = test::read_text(r.config / "sync.json");
    r.session_listed();
    r.host.on("mutagen", flush_code, failed_output("Error: unable to flush: beta disconnected\n"));
    auto done = r.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "cannot finish syncing before applying the new rules: Error: unable to flush: beta "
              "disconnected");
    // Terminate must not follow a failed flush, or changes that had not reached the other side
    // would lose their session.
    EXPECT_EQ(r.mutagen_calls(), (std::vector<Args>{list_code, flush_code}));
    EXPECT_EQ(test::read_text(r.config / "sync.json"), before);
}

TEST(SyncRules, FailedTerminateNeverLeavesADuplicate) {
    Rig r;
    r.server_rules(rules(true, {"b"}));
    r.applied(rules(true, {"a"}));
    const std::string before = test::read_text(r.config / "sync.json");
    // The same listing serves both times it is asked for, so the session still seems to exist
    // after the failed terminate.
    r.host.on("mutagen", list_code, ok_output(listing(r.code)));  // before, and still after
    r.host.on("mutagen", terminate_code, failed_output("Error: daemon busy\n"));
    r.creates_ok();
    auto done = r.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "cannot stop the old file sync session vorn-code: Error: daemon busy");
    // The second list is the check made after terminate fails. The session is still there, so the
    // run stops before create, which would add a second session of the same name.
    EXPECT_EQ(r.mutagen_calls(),
              (std::vector<Args>{list_code, flush_code, terminate_code, list_code}));
    EXPECT_EQ(test::read_text(r.config / "sync.json"), before);
}

TEST(SyncRules, FailedTerminateOfAGoneSessionGoesOn) {
    Rig r;
    const auto s = rules(true, {"b"});
    r.server_rules(s);
    r.applied(rules(true, {"a"}));
    // The two replies are used in turn: the session exists at the first listing and is gone at the
    // check after the failed terminate. The failure then no longer matters and the run goes on to
    // create.
    r.host.on("mutagen", list_code, ok_output(listing(r.code)));
    r.host.on("mutagen", list_code, failed_output("Error: unable to locate requested sessions"));
    r.host.on("mutagen", terminate_code, failed_output("Error: gone meanwhile\n"));
    r.creates_ok();
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.mutagen_calls().back(), r.create_args(s));
    EXPECT_EQ(r.sink.text(), "  Applied the new sync rules.\n");
}

TEST(SyncRules, AnotherCodeFolderRecreatesTheSession) {
    Rig r;
    const auto s = rules(true, {"a"});
    r.server_rules(s);
    r.applied(s);
    // Stored and served rules are identical here, so the other folder in the listing is the only
    // reason to re-create the session.
    r.host.on("mutagen", list_code, ok_output(listing(r.dir / "OldCode")));
    r.creates_ok();
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.mutagen_calls(),
              (std::vector<Args>{list_code, flush_code, terminate_code, r.create_args(s)}));
    EXPECT_EQ(r.sink.text(), "  Applied the new sync rules.\n");
}

TEST(SyncRules, ReturningProjectsMoveAsideWithoutReplacing) {
    Rig r;
    r.server_rules(rules(true, {}, {}, {"web", "api"}));
    // Sync was off before, so web and api both count as returning. api has no folder on the laptop
    // and is dropped by the existence check, which is why the message names web alone.
    r.applied(rules(false, {}));
    r.session_absent();
    r.creates_ok();
    // The comma operator creates the folder first and then yields the file path to write to.
    test::write_text((fs::create_directories(r.code / "web"), r.code / "web" / "new.txt"),
                     "laptop copy");
    // An earlier move in the same second left a "web" there already: it must survive.
    std::vector<fs::path> aside;
    for (int i = 0; i < 3; ++i) {
        // The seconds folder may tick while the test runs: seed the next two seconds too.
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count() +
                          i;
        aside.push_back(old_copies_folder(r.code, static_cast<std::uint64_t>(secs)));
        fs::create_directories(aside.back() / "web");
        test::write_text(aside.back() / "web" / "old.txt", "earlier move");
    }
    ASSERT_TRUE(r.run());
    EXPECT_FALSE(fs::exists(r.code / "web" / "new.txt"));
    bool found = false;
    // The run uses one of the seeded folders. "web" is taken there, so the laptop copy must arrive
    // as "web-2" with the earlier move unchanged beside it.
    for (const auto& a : aside) {
        EXPECT_EQ(test::read_text(a / "web" / "old.txt"), "earlier move");
        if (fs::exists(a / "web-2" / "new.txt")) {
            found = true;
            EXPECT_EQ(r.sink.text(),
                      "  Syncing again from the server: web. The older laptop copies are in " +
                          a.string() + ".\n");
        }
    }
    // Fails if the copy landed in none of the seeded folders, a case the loop above would pass
    // over silently.
    EXPECT_TRUE(found);
    EXPECT_EQ(r.mutagen_calls().back(), r.create_args(rules(true, {}, {}, {"web", "api"})));
}

TEST(SyncRules, StillServerOnlyIsNotMoved) {
    Rig r;
    // web is in both lists, and being server-only outweighs being a listed project.
    r.server_rules(rules(true, {}, {"web"}, {"web"}));
    r.applied(rules(true, {}, {"web"}));
    r.session_absent();
    r.creates_ok();
    fs::create_directories(r.code / "web");
    ASSERT_TRUE(r.run());
    EXPECT_TRUE(fs::exists(r.code / "web"));
    // With no project to move, even the folder for old copies is not created.
    EXPECT_FALSE(fs::exists(r.dir / "Code-vorn-old"));
}

TEST(SyncRules, FailedCreateKeepsTheOldCopyForARetry) {
    Rig r;
    r.server_rules(rules(true, {"b"}));
    r.applied(rules(true, {"a"}));
    const std::string before = test::read_text(r.config / "sync.json");
    r.session_listed();
    // Flush and terminate succeed, so the old session is already gone when create fails. Reading
    // args[1] relies on the version call, which has one argument, being answered by the Rig's own
    // reply.
    r.host.on_any("mutagen", [](const test::Call& c) -> Result<CommandOutput> {
        if (c.args[1] == "create") return failed_output("Error: unable to connect to beta\n");
        return ok_output();
    });
    auto done = r.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "starting the file sync failed: Error: unable to connect to beta");
    // Had the new rules been stored here, a later run could no longer tell which projects are
    // returning.
    EXPECT_EQ(test::read_text(r.config / "sync.json"), before);
}

}  // namespace
}  // namespace vorn::core
