/*
 * Checks the share set-up against a fake host and a temporary home folder, so no real mutagen, ssh
 * or server takes part. The first tests call the helpers directly: the server's shell line, the
 * pruning, the search for large files and the failure text. The later ones build a Rig, script the
 * replies of the outside programs, run setup_sharing and then compare the recorded calls, the
 * printed report and the folders on disk. Replies must be registered before setup_sharing runs.
 * The order of calls is part of what is checked, since old sessions have to go before new ones are
 * made.
 */
#include "share_sessions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake_host.h"
#include "folders.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using namespace std::chrono;
using test::failed_output;
using test::FakeHost;
using test::ok_output;

// The start that every server line shares. A plain cd goes to the login folder, as the later paths
// are relative. The link test keeps a second run from moving the Shots link left by the first, and
// the Share test keeps mv from putting Shots inside an existing Share. When the condition is false
// the if still succeeds, so mkdir runs either way.
const std::string fixed =
    "cd && if [ -d Shots ] && [ ! -L Shots ] && [ ! -e Share ]; then mv Shots Share && ln -s Share "
    "Shots; fi && mkdir -p ";

TEST(ShareSessions, ServerLine) {
    // Seven days are 7 * 1440 = 10080 minutes. The -prune branch keeps find out of the keep
    // folder, while old files in out are deleted like the rest, because find has no depth limit
    // here.
    EXPECT_EQ(
        prepare_server_share("dev-box", 7),
        fixed +
            "Share/dev-box/out && find Share/dev-box -path Share/dev-box/keep -prune -o -type f "
            "-mmin +10080 -exec rm -f {} +");
    // Zero days means keep everything, so the line ends after mkdir and has no find at all.
    EXPECT_EQ(prepare_server_share("x", 0), fixed + "Share/x/out");
    EXPECT_EQ(prepare_server_share("x", 1), fixed +
                                                "Share/x/out && find Share/x -path Share/x/keep "
                                                "-prune -o -type f -mmin +1440 -exec rm -f {} +");
    // Minutes are counted in 64 bits.
    EXPECT_NE(prepare_server_share("x", 4294967295u).find("-mmin +6184752904800 "),
              std::string::npos);
    // A hand-written name is quoted wherever it appears.
    EXPECT_EQ(prepare_server_share("My Folder", 0), fixed + "Share/'My Folder'/out");
    // A single quote cannot stand inside single quotes, so the quoting closes, adds an escaped
    // quote and opens again: a'b becomes 'a'\''b'.
    EXPECT_EQ(
        prepare_server_share("a'b", 2),
        fixed +
            "Share/'a'\\''b'/out && find Share/'a'\\''b' -path Share/'a'\\''b'/keep -prune -o "
            "-type f -mmin +2880 -exec rm -f {} +");
}

// Sets access and modification time alike. The split into seconds and nanoseconds suits times from
// the epoch on; an earlier one could leave a negative remainder, which utimensat refuses.
void set_mtime(const fs::path& p, system_clock::time_point t) {
    const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Without the no-follow flag the call would go through a link to its target, and would fail
    // for the dangling link used below.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Ages are measured from the `now` handed to the prune, not from a second clock reading, so a
// one-second margin is exact: 86401 seconds goes and 86400 stays. Negative ages give files dated
// after now, which stay however far ahead they are.
TEST(ShareSessions, PruneOnlyOldTopLevelFiles) {
    test::TempDir dir;
    const auto now = system_clock::now();
    const std::uint64_t max_age = 86'400;
    const struct {
        const char* name;
        seconds age;
        bool stays;
    } files[] = {
        {"old", seconds(86'400 + 60), false}, {"just-over", seconds(86'401), false},
        {"exactly", seconds(86'400), true},   {"young", seconds(86'400 - 60), true},
        {"future", seconds(-3600), true},     {"far-future", seconds(-86'400LL * 365 * 100), true},
    };
    for (const auto& f : files) {
        test::write_text(dir / f.name, "x");
        set_mtime(dir / f.name, now - f.age);
    }
    fs::create_directories(dir / "keep");
    test::write_text(dir / "keep" / "ancient", "x");
    set_mtime(dir / "keep" / "ancient", now - hours(24 * 400));
    // The folder itself is made old last, because writing the file inside would refresh its time.
    set_mtime(dir / "keep", now - hours(24 * 400));
    // The target does not exist, so fs::exists would be false for this link even if it survived;
    // the check below asks is_symlink instead.
    fs::create_symlink(dir / "old-target-elsewhere", dir / "old-link");
    set_mtime(dir / "old-link", now - hours(24 * 400));

    prune_share_folder(dir.path(), now, max_age);
    for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), f.stays) << f.name;
    EXPECT_TRUE(fs::exists(dir / "keep" / "ancient"));
    EXPECT_TRUE(fs::is_symlink(dir / "old-link"));

    prune_share_folder(dir / "missing", now, max_age);  // nothing to list: nothing happens
}

// 4294967295 days are about 371 trillion seconds, far beyond the roughly 9.2 billion that 64-bit
// nanoseconds can hold. Turning the limit into clock ticks would overflow and could make new files
// look old. The product itself also needs 64 bits, hence the cast before multiplying.
TEST(ShareSessions, LargestKeepDaysPruneNothingNew) {
    test::TempDir dir;
    const auto now = system_clock::now();
    for (const char* n : {"new", "year-old", "epoch"}) test::write_text(dir / n, "x");
    set_mtime(dir / "year-old", now - hours(24 * 365));
    set_mtime(dir / "epoch", system_clock::time_point{});
    prune_share_folder(dir.path(), now, std::uint64_t{4294967295u} * 86'400);
    for (const char* n : {"new", "year-old", "epoch"}) EXPECT_TRUE(fs::exists(dir / n)) << n;
}

// Exactly 524288000 bytes is not large; one byte more is. Only the top level and keep are
// searched, so the files in from-server and other do not count, nor does the link to a large file.
// The expected list also fixes the order: top level first, then keep.
TEST(ShareSessions, LargeFilesAtTheTopAndInKeep) {
    test::TempDir dir;
    for (const char* sub : {"keep", "from-server", "other"}) fs::create_directories(dir / sub);
    test::write_sparse(dir / "exact", large_file_bytes);
    test::write_sparse(dir / "over", large_file_bytes + 1);
    test::write_sparse(dir / "keep" / "kept-over", large_file_bytes + 1);
    test::write_sparse(dir / "from-server" / "inbox-over", large_file_bytes + 1);
    test::write_sparse(dir / "other" / "nested-over", large_file_bytes + 1);
    fs::create_symlink(dir / "over", dir / "link-to-over");
    const auto found = large_shared_files(dir.path());
    EXPECT_EQ(found, (std::vector<fs::path>{dir / "over", dir / "keep" / "kept-over"}));
}

// The trim has to take the carriage return too, since ssh ends its messages with \r\n.
TEST(ShareSessions, FailureText) {
    EXPECT_EQ(command_failure_text(ok_output("", " \n")), "");
    EXPECT_EQ(command_failure_text(failed_output(" refused\r\n", 255)), "refused");
    EXPECT_EQ(command_failure_text(Result<CommandOutput>(CoreError::os(EACCES))),
              "Permission denied (os error 13)");
}

// The size check comes first because the version call has a single argument and no a[1].
bool is_create(const Args& a) {
    return a.size() > 1 && a[1] == "create";
}

// One scripted laptop per test: a home folder, a fake host and a sink for the messages. By default
// mutagen runs, the host name gives the folder dev-box and ssh succeeds. Each test adds the
// session listings it needs before it calls setup_sharing.
struct Rig {
    test::TempDir home;
    FakeHost host;
    BufferSink out;
    // Built from home, so home has to stay declared above it.
    fs::path share = home / "vorn-share";
    // ssh: the reply of the server line; none leaves ssh uninstalled.
    explicit Rig(std::optional<CommandOutput> ssh = ok_output(), bool mutagen_runs = true) {
        host.on("mutagen", {"version"},
                mutagen_runs ? ok_output("0.18.1\n") : failed_output("broken", 2));
        host.on("hostname", {}, ok_output("dev-box\n"));
        if (ssh) host.on_any("ssh", *ssh);
    }
    // Scripts whether a session exists. Only the success of the list command matters, so the
    // listing text can be anything.
    void listed(const std::string& name, bool yes) {
        host.on("mutagen", {"sync", "list", name},
                yes ? ok_output("listing")
                    : failed_output("Error: unable to locate requested sessions"));
    }
    // Writes the marker by hand rather than through set_sharing, which would run the set-up at
    // once and add calls to the record.
    void sharing_off() {
        fs::create_directories(config_dir(home.path()));
        test::write_text(config_dir(home.path()) / "shots-off", "");
    }
    std::vector<Args> mutagen_calls() const {
        std::vector<Args> out;
        for (const auto& c : host.calls_of("mutagen")) out.push_back(c.args);
        return out;
    }
    std::string report() const {
        return "  File sharing: " + share.string() +
               " -> /home/dev/Share/dev-box on the server\n"
               "  From the server: /home/dev/Share/dev-box/out -> " +
               (share / "from-server").string() + "\n";
    }
};

// Here mutagen starts but its version call fails. The set-up then ends quietly with success,
// before it makes the share folder or stores a folder name, so home stays empty.
TEST(ShareSessions, MutagenThatCannotRunTouchesNothing) {
    Rig r(ok_output(), false);
    ASSERT_TRUE(setup_sharing(r.host, r.home.path(), r.out));
    EXPECT_EQ(r.mutagen_calls(), (std::vector<Args>{{"version"}}));
    EXPECT_TRUE(fs::is_empty(r.home.path()));
    EXPECT_EQ(r.out.text(), "");
}

// Each session is listed first and terminated only if it was found. The catch-all reply makes
// every terminate fail, yet the set-up goes on to the next session and still succeeds: with
// sharing off nothing new is created, so a leftover cannot become a duplicate.
TEST(ShareSessions, SharingOffTerminatesInOrder) {
    for (bool listed : {false, true}) {
        Rig r;
        r.sharing_off();
        for (const char* n : {"vorn-shots", "vorn-share", "vorn-share-out"}) r.listed(n, listed);
        r.host.on_any("mutagen", failed_output("terminate failed"));  // ignored
        ASSERT_TRUE(setup_sharing(r.host, r.home.path(), r.out));
        std::vector<Args> expected = {{"version"}, {"sync", "list", "vorn-shots"}};
        if (listed) expected.push_back({"sync", "terminate", "vorn-shots"});
        expected.push_back({"sync", "list", "vorn-share"});
        if (listed) expected.push_back({"sync", "terminate", "vorn-share"});
        expected.push_back({"sync", "list", "vorn-share-out"});
        if (listed) expected.push_back({"sync", "terminate", "vorn-share-out"});
        EXPECT_EQ(r.mutagen_calls(), expected);
        EXPECT_EQ(r.out.text(), "  File sharing is off.\n");
        EXPECT_FALSE(fs::exists(r.share));
    }
}

// Covers a first run with an older session still present. That one is stopped before anything is
// created, and each new session is listed before its create.
TEST(ShareSessions, SharingOnCreatesBothSessions) {
    Rig r;
    r.listed("vorn-shots", true);
    r.listed("vorn-share", false);
    r.listed("vorn-share-out", false);
    r.host.on_any("mutagen", ok_output());
    ASSERT_TRUE(setup_sharing(r.host, r.home.path(), r.out));
    // A one-way replica makes its second folder match its first, so the sessions name their
    // folders in opposite order. The first must ignore /out, or the server's outbox would be
    // removed as unknown to the laptop, and /from-server, or received files would be sent back.
    EXPECT_EQ(
        r.mutagen_calls(),
        (std::vector<Args>{
            {"version"},
            {"sync", "list", "vorn-shots"},
            {"sync", "terminate", "vorn-shots"},
            {"sync", "list", "vorn-share"},
            {"sync", "create", "--name", "vorn-share", "--mode", "one-way-replica", "--ignore",
             "/from-server", "--ignore", "/out", r.share.string(), "vorn:Share/dev-box"},
            {"sync", "list", "vorn-share-out"},
            {"sync", "create", "--name", "vorn-share-out", "--mode", "one-way-replica",
             "vorn:Share/dev-box/out", (r.share / "from-server").string()},
        }));
    EXPECT_TRUE(fs::is_directory(r.share / "from-server"));
    EXPECT_TRUE(fs::is_directory(r.share / "keep"));
    const auto ssh = r.host.calls_of("ssh");
    ASSERT_EQ(ssh.size(), 1u);
    // The 7 is the default, as this home has no keep-days file.
    EXPECT_EQ(ssh[0].args, (Args{"vorn", prepare_server_share("dev-box", 7)}));
    EXPECT_EQ(r.out.text(), r.report());
}

// A second run over working sessions creates nothing but still reports and warns. The warning for
// a large file comes after the report and leaves the result a success.
TEST(ShareSessions, ListedSessionsStayAndTheReportStillComes) {
    Rig r;
    r.listed("vorn-shots", false);
    r.listed("vorn-share", true);
    r.listed("vorn-share-out", true);
    fs::create_directories(r.share);
    test::write_sparse(r.share / "big.iso", large_file_bytes + 1);
    ASSERT_TRUE(setup_sharing(r.host, r.home.path(), r.out));
    for (const auto& a : r.mutagen_calls()) EXPECT_FALSE(is_create(a));
    EXPECT_EQ(r.out.text(), r.report() + "  warning: " + (r.share / "big.iso").string() +
                                " is over 500 MB; move it another way (scp, rsync)\n");
}

// The catch-all makes the create fail. The error carries mutagen's own trimmed message, and the
// set-up returns before it even asks for the second session.
TEST(ShareSessions, FailedShareCreateStopsBeforeTheOutbox) {
    Rig r;
    r.listed("vorn-shots", false);
    r.listed("vorn-share", false);
    r.host.on_any("mutagen", failed_output("Error: unable to connect to beta: ssh failed\n"));
    auto done = setup_sharing(r.host, r.home.path(), r.out);
    ASSERT_FALSE(done);
    EXPECT_EQ(
        done.error().text(),
        "starting the file sharing sync failed: Error: unable to connect to beta: ssh failed");
    for (const auto& a : r.mutagen_calls()) EXPECT_NE(a, (Args{"sync", "list", "vorn-share-out"}));
}

// Preparing the server folder may fail, either because ssh is not installed or because it exits
// with 255. Both give one warning ahead of the report, and both sessions are created all the same.
TEST(ShareSessions, UnreachableServerOnlyWarns) {
    for (bool ssh_missing : {true, false}) {
        Rig r(ssh_missing
                  ? std::nullopt
                  : std::optional(failed_output("ssh: Could not resolve hostname vorn\r\n", 255)));
        r.listed("vorn-shots", false);
        r.listed("vorn-share", false);
        r.listed("vorn-share-out", false);
        r.host.on_any("mutagen", ok_output());
        ASSERT_TRUE(setup_sharing(r.host, r.home.path(), r.out));
        const std::string why =
            ssh_missing ? "ssh: not found" : "ssh: Could not resolve hostname vorn";
        EXPECT_EQ(r.out.text(), "  warning: cannot prepare ~/Share/dev-box on the server: " + why +
                                    "\n" + r.report());
        int creates = 0;
        for (const auto& a : r.mutagen_calls()) creates += is_create(a);
        EXPECT_EQ(creates, 2);
    }
}

// The older folder is renamed with its contents. The stored screenshot location ends in a slash
// and a newline and must still be recognised as that folder, so it is rewritten to the new path.
// The calls are one read, one write and one killall; killall has no scripted reply, and the set-up
// succeeds regardless.
TEST(ShareSessions, OlderShareFolderMovesOnce) {
    Rig r;
    r.listed("vorn-shots", false);
    r.listed("vorn-share", true);
    r.listed("vorn-share-out", true);
    fs::create_directories(r.home / "vorn-shots");
    test::write_text(r.home / "vorn-shots" / "a.png", "png");
    r.host.on("defaults", {"read", "com.apple.screencapture", "location"},
              ok_output((r.home / "vorn-shots").string() + "/\n"));
    r.host.on_any("defaults", ok_output());
    ASSERT_TRUE(setup_sharing(r.host, r.home.path(), r.out));
    EXPECT_EQ(test::read_text(r.share / "a.png"), "png");
    EXPECT_FALSE(fs::exists(r.home / "vorn-shots"));
    const auto defaults = r.host.calls_of("defaults");
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[1].args,
              (Args{"write", "com.apple.screencapture", "location", r.share.string()}));
    EXPECT_EQ(r.host.calls_of("killall").size(), 1u);
}

// The move needs the old path to be a folder and the new one to be free. Otherwise the old one
// stays, the set-up goes on, and the screenshot setting is not even read.
TEST(ShareSessions, OlderShareFolderStaysWhenItCannotMove) {
    struct Case {
        const char* what;
        bool old_is_folder, new_exists;
    };
    for (const Case c : {Case{"both exist", true, true}, Case{"old one is a file", false, false}}) {
        Rig r;
        r.listed("vorn-shots", false);
        r.listed("vorn-share", true);
        r.listed("vorn-share-out", true);
        if (c.old_is_folder)
            fs::create_directories(r.home / "vorn-shots");
        else
            test::write_text(r.home / "vorn-shots", "file");
        if (c.new_exists) fs::create_directories(r.share);
        ASSERT_TRUE(setup_sharing(r.host, r.home.path(), r.out)) << c.what;
        EXPECT_TRUE(fs::exists(r.home / "vorn-shots")) << c.what;
        EXPECT_TRUE(r.host.calls_of("defaults").empty()) << c.what;
    }
    // A screenshot location elsewhere is left alone after the move.
    Rig r;
    r.listed("vorn-shots", false);
    r.listed("vorn-share", true);
    r.listed("vorn-share-out", true);
    fs::create_directories(r.home / "vorn-shots");
    r.host.on("defaults", {"read", "com.apple.screencapture", "location"},
              ok_output("/Users/u/Desktop\n"));
    ASSERT_TRUE(setup_sharing(r.host, r.home.path(), r.out));
    // The single call is the read; a location outside the old folder causes no write.
    EXPECT_EQ(r.host.calls_of("defaults").size(), 1u);
}

// Days run from 0, which turns pruning off, to 3. With 2 days the limit is 172800 seconds: 60
// hours is 216000 and goes, 47 hours is 169200 and stays. The same stored number must reach both
// the local prune and the server line.
TEST(ShareSessions, PrunesWithTheStoredKeepDays) {
    // The age is compared in seconds: 60 hours is past two days though it is two whole days.
    const struct {
        std::uint32_t days;
        hours age;
        bool stays;
    } cases[] = {
        {0, hours(48), true}, {1, hours(48), false}, {2, hours(60), false},
        {2, hours(47), true}, {3, hours(60), true},
    };
    for (const auto& c : cases) {
        Rig r;
        r.listed("vorn-shots", false);
        r.listed("vorn-share", true);
        r.listed("vorn-share-out", true);
        fs::create_directories(r.share);
        test::write_text(r.share / "shared", "x");
        // The set-up reads the clock itself, so apart from the case that keeps everything the ages
        // lie hours away from the limit.
        set_mtime(r.share / "shared", system_clock::now() - c.age);
        fs::create_directories(config_dir(r.home.path()));
        test::write_text(config_dir(r.home.path()) / "share-keep-days", std::to_string(c.days));
        ASSERT_TRUE(setup_sharing(r.host, r.home.path(), r.out));
        EXPECT_EQ(fs::exists(r.share / "shared"), c.stays)
            << c.days << " days, " << c.age.count() << " h";
        EXPECT_EQ(r.host.calls_of("ssh")[0].args[1], prepare_server_share("dev-box", c.days));
    }
}

// The slash makes the stored name unusable. The set-up must fail before ssh or a create could use
// a path that leaves the Share folder.
TEST(ShareSessions, UnusableFolderNameEndsBeforeTheServer) {
    Rig r;
    r.listed("vorn-shots", false);
    fs::create_directories(config_dir(r.home.path()));
    test::write_text(config_dir(r.home.path()) / "shots-folder", "../escape");
    auto done = setup_sharing(r.host, r.home.path(), r.out);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().text().starts_with(
        "~/.config/vorn/shots-folder holds an unusable folder name"));
    EXPECT_TRUE(r.host.calls_of("ssh").empty());
    for (const auto& a : r.mutagen_calls()) EXPECT_FALSE(is_create(a));
}

// Mutagen answers the version call but then cannot be started for the list. Unlike a failed
// version call this is an error, and its system code comes back unchanged.
TEST(ShareSessions, LaunchErrorsEndTheSetUp) {
    Rig r;
    r.host.on("mutagen", {"sync", "list", "vorn-shots"},
              [](const test::Call&) -> Result<CommandOutput> { return CoreError::os(EMFILE); });
    auto done = setup_sharing(r.host, r.home.path(), r.out);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code(), EMFILE);
}

}  // namespace
}  // namespace vorn::core
