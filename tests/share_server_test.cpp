// The share folder and the sync rules against a real sshd: the preparation line runs in the
// dev account's real login shell on its real folders, the rules come from its real
// .config/vorn/sync.json, and a sent file arrives in its real Share folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "folders.h"
#include "share_send.h"
#include "share_sessions.h"
#include "ssh_server.h"
#include "standins.h"
#include "sync_rules.h"
#include "system_host.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The laptop side of a connected laptop: its key let in, and the alias in its SSH config.
void connect_laptop(const SshServer& server) {
    core::SystemHost host;
    const auto ssh_dir = server.laptop_home() / ".ssh";
    fs::create_directories(ssh_dir);
    // This is one of the key names ssh tries by default, so the config below needs no IdentityFile
    // line.
    const auto key = ssh_dir / "id_ed25519";
    ASSERT_TRUE(host.run_output("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()},
                                std::nullopt)
                    ->success);
    server.authorize(read_text(key.string() + ".pub"));
    // BatchMode makes a refused login fail at once instead of asking for a password, and
    // accept-new takes the unknown host key on the first login without a question.
    write_text(ssh_dir / "config",
               "Host vorn\n    HostName " + server.address() +
                   "\n    User dev\n    BatchMode yes\n    StrictHostKeyChecking "
                   "accept-new\n");
    fs::create_directories(core::config_dir(server.laptop_home()));
    // Names this laptop's folder on the server, hence Share/dev-box in the tests below. A test
    // that wants another name overwrites this file afterwards.
    write_text(core::config_dir(server.laptop_home()) / "shots-folder", "dev-box");
}

// Sets a file's times back by h hours. A failed ASSERT leaves only this helper, so the test itself
// goes on after it.
void age(const fs::path& p, hours h) {
    const auto t = system_clock::to_time_t(system_clock::now() - h);
    // The first entry is the access time, the second the modification time. Both are whole
    // seconds, as to_time_t gives no finer part.
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Gives the names of the sessions created so far, in call order. It relies on the form "sync
// create --name vorn-share ...", where the word at index 1 is the command and index 3 the name;
// the size check keeps shorter calls out of that lookup.
std::vector<std::string> mutagen_creates(const Standins& s) {
    std::vector<std::string> names;
    for (const auto& c : s.calls_of("mutagen")) {
        if (c.args.size() > 3 && c.args[1] == "create") names.push_back(c.args[3]);
    }
    return names;
}

TEST(ShareServer, PreparationLineOnTheRealServer) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    connect_laptop(server);
    Standins standins({"mutagen"});
    // An older release's Shots folder with this laptop's files of several ages.
    const auto home = server.server_home();
    // Only the first folder belongs to this laptop. Its files sit at the top, in out, in keep and
    // two levels down, so the clean-up is tried at each depth.
    for (const char* f : {"Shots/dev-box/old.png", "Shots/dev-box/new.png",
                          "Shots/dev-box/out/old.txt", "Shots/dev-box/keep/old.txt",
                          "Shots/dev-box/deep/er/old.txt", "Shots/other-laptop/old.png"}) {
        server.write_server_file(f, "x");
    }
    // The same list without new.png, which stays fresh. Eight days is past the keep time that
    // applies when no share-keep-days file is written.
    for (const char* f :
         {"Shots/dev-box/old.png", "Shots/dev-box/out/old.txt", "Shots/dev-box/keep/old.txt",
          "Shots/dev-box/deep/er/old.txt", "Shots/other-laptop/old.png"}) {
        age(home / f, hours(24 * 8));
    }

    core::SystemHost host;
    core::BufferSink out;
    ASSERT_TRUE(core::setup_sharing(host, server.laptop_home(), out)) << out.text();
    // Success alone is not enough here: the output must be free of warnings as well.
    EXPECT_EQ(out.text().find("warning"), std::string::npos) << out.text();
    EXPECT_TRUE(fs::is_symlink(home / "Shots"));
    // The target is relative, so the link resolves beside itself whatever path leads to the home.
    EXPECT_EQ(fs::read_symlink(home / "Shots"), "Share");
    EXPECT_TRUE(fs::is_directory(home / "Share/dev-box/out"));
    EXPECT_FALSE(fs::exists(home / "Share/dev-box/old.png"));
    EXPECT_FALSE(fs::exists(home / "Share/dev-box/out/old.txt"));
    EXPECT_FALSE(fs::exists(home / "Share/dev-box/deep/er/old.txt"));
    // The fresh file shows that the old folder's content was carried over and that the clean-up
    // goes by age. The one in keep is as old as the removed ones and still stays.
    EXPECT_TRUE(fs::exists(home / "Share/dev-box/new.png"));
    EXPECT_TRUE(fs::exists(home / "Share/dev-box/keep/old.txt"));
    EXPECT_TRUE(fs::exists(home / "Share/other-laptop/old.png"));  // another laptop's folder
    EXPECT_EQ(mutagen_creates(standins),
              (std::vector<std::string>{"vorn-share", "vorn-share-out"}));

    // A second run finds everything in place and changes nothing.
    core::BufferSink again;
    ASSERT_TRUE(core::setup_sharing(host, server.laptop_home(), again));
    EXPECT_TRUE(fs::is_symlink(home / "Shots"));
    // Repeating "ln -s Share Shots" would follow the existing link and leave a link named Share
    // inside the folder.
    EXPECT_FALSE(fs::exists(home / "Share/Share"));
    // Still the two from the first run: the second one created no session.
    EXPECT_EQ(mutagen_creates(standins).size(), 2u);
}

TEST(ShareServer, HandWrittenFolderNameStaysOneFolder) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    connect_laptop(server);
    Standins standins({"mutagen"});
    // Has to come after connect_laptop, which writes dev-box into the same file. Unquoted, the
    // spaces would split the name into several folders and the shell would run the touch.
    write_text(core::config_dir(server.laptop_home()) / "shots-folder", "My $(touch pwned) Folder");
    write_text(core::config_dir(server.laptop_home()) / "share-keep-days", "1");
    core::SystemHost host;
    core::BufferSink out;
    ASSERT_TRUE(core::setup_sharing(host, server.laptop_home(), out)) << out.text();
    EXPECT_EQ(out.text().find("warning"), std::string::npos) << out.text();
    EXPECT_TRUE(fs::is_directory(server.server_home() / "Share/My $(touch pwned) Folder/out"));
    // The touch has a relative path, so had it run in the login shell, its file would lie in the
    // home.
    EXPECT_FALSE(fs::exists(server.server_home() / "pwned"));
}

TEST(ShareServer, SentFileArrivesAndASecondSendKeepsBoth) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    connect_laptop(server);
    Standins standins({"mutagen"});
    // Set in this test alone within the file, because here content has to arrive on the server and
    // not just a session be created.
    standins.set("mutagen-copy", "1");
    core::SystemHost host;
    core::BufferSink out;
    ASSERT_TRUE(core::setup_sharing(host, server.laptop_home(), out)) << out.text();

    TempDir outside;
    write_text(outside / "notes.txt", "first");
    auto sent = core::send_files_to_share(host, server.laptop_home(), core::Os::MacOs,
                                          {outside / "notes.txt"});
    ASSERT_TRUE(sent) << sent.error().text();
    // The result is the path as dev sees it on the server, not the laptop's. This process can read
    // it too, as the server's home is visible to it under /home/dev.
    EXPECT_EQ(*sent, "/home/dev/Share/dev-box/notes.txt");
    EXPECT_EQ(read_text(*sent), "first");

    write_text(outside / "notes.txt", "second");
    auto again = core::send_files_to_share(host, server.laptop_home(), core::Os::MacOs,
                                           {outside / "notes.txt"});
    ASSERT_TRUE(again) << again.error().text();
    // Only the difference is fixed, not the new name. The first file is read once more at the end
    // to show that the second send did not overwrite it.
    EXPECT_NE(*again, *sent);
    EXPECT_EQ(read_text(*again), "second");
    EXPECT_EQ(read_text(*sent), "first");
}

TEST(SyncRulesServer, RulesComeFromTheServersFile) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    connect_laptop(server);
    Standins standins({"mutagen"});
    // The ignores entry dist becomes --ignore=dist, while the server_only entry web becomes
    // --ignore=/web. The slash ties it to the top of Code, so a folder named web deeper down is
    // still synced.
    server.write_server_file(
        ".config/vorn/sync.json",
        R"({"version":4,"enabled":true,"ignores":["dist"],"server_only":["web"],"projects":["web"]})");
    const auto config = core::config_dir(server.laptop_home());
    const auto code = server.laptop_home() / "Code";
    core::SystemHost host;
    core::BufferSink out;
    ASSERT_TRUE(core::apply_sync_rules(host, config, code, out)) << out.text();
    // Holds all mutagen calls, so back() also checks that the create came last.
    const auto creates = standins.calls_of("mutagen");
    const LoggedCall& create = creates.back();
    EXPECT_EQ(create.args, (std::vector<std::string>{"sync", "create", "--name", "vorn-code",
                                                     "--mode", "two-way-resolved", "--ignore=dist",
                                                     "--ignore=/web", code.string(), "vorn:Code"}));
    // The applied rules are kept on the laptop, with the version from the server's file.
    EXPECT_EQ(core::load_applied_sync_spec(config)->version, 4u);
}

TEST(SyncRulesServer, MissingOrDamagedFileMeansTheDefaults) {
    VORN_REQUIRE_SSH_SERVER();
    // The null pointer stands for no file. It needs the cast because a braced list in a for loop
    // must have elements of one type.
    for (const char* content :
         {static_cast<const char*>(nullptr), "{\"version\": 4, \"enabled\": tru"}) {
        SshServer server;
        connect_laptop(server);
        Standins standins({"mutagen"});
        if (content) server.write_server_file(".config/vorn/sync.json", content);
        const auto config = core::config_dir(server.laptop_home());
        core::SystemHost host;
        core::BufferSink out;
        ASSERT_TRUE(core::apply_sync_rules(host, config, server.laptop_home() / "Code", out))
            << out.text();
        EXPECT_EQ(core::load_applied_sync_spec(config), core::default_sync_spec());
        // Six words up to the mode, 24 ignores and the two ends, 32 in all. The test above has the
        // same shape with two ignores, which makes ten.
        EXPECT_EQ(standins.calls_of("mutagen").back().args.size(), 6u + 24u + 2u);
    }
}

// A missing file means the defaults, but a refused login must not: taking it for a missing file
// would replace rules that are in force.
TEST(SyncRulesServer, RefusedLoginChangesNothing) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    connect_laptop(server);
    Standins standins({"mutagen"});
    const auto config = core::config_dir(server.laptop_home());
    const auto code = server.laptop_home() / "Code";
    const core::SyncSpec old{1, true, {"a"}, {"web"}, {}};
    ASSERT_TRUE(core::store_applied_sync_spec(config, old));
    core::SystemHost host;
    // Creates the session that fits the stored rules, ignore for ignore, so there is a running
    // state that the failed call could damage.
    ASSERT_TRUE(host.run_output("mutagen",
                                {"sync", "create", "--name", "vorn-code", "--ignore=a",
                                 "--ignore=/web", code.string(), "vorn:Code"},
                                std::nullopt)
                    ->success);
    server.refuse_all();
    core::BufferSink out;
    auto done = core::apply_sync_rules(host, config, code, out);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().text().starts_with("cannot read the sync rules: "))
        << done.error().text();
    // The reason given by ssh itself has to reach the user behind the prefix.
    EXPECT_NE(done.error().text().find("Permission denied"), std::string::npos)
        << done.error().text();
    EXPECT_EQ(core::load_applied_sync_spec(config), old);
    for (const auto& c : standins.calls_of("mutagen")) {
        // The remainder picks index 1 for two or more arguments and index 0 for a single one, so a
        // one-word call stays in range.
        EXPECT_NE(c.args[1 % c.args.size()], "terminate");
    }
}

}  // namespace
}  // namespace vorn::test
