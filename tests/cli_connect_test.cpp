// `vorn laptop ...` end to end: the built command against a real sshd, with stand-ins for
// Tailscale, Mutagen and sudo (which records the script and runs nothing).

#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "laptop_config.h"
#include "ssh_server.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"
#include "text.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// Runs the built command without standard input. A non-zero exit is still a result, which the
// tests for statuses 1 and 2 rely on; only a command that could not be run fails the check here,
// and the caller then gets an empty CommandOutput to read.
core::CommandOutput vorn(const core::Args& args) {
    core::SystemHost host;
    auto r = host.run_output((build_dir() / "cli" / "vorn-cli").string(), args, std::nullopt);
    EXPECT_TRUE(r.ok());
    return r ? *r : core::CommandOutput{};
}

// One laptop with its server, fresh for each test. The order of the members is a rule: home is
// asked of server and cfg is built from home, so server has to be declared first. Build it before
// the first vorn() call, which names neither a home nor a server.
struct Machine {
    SshServer server;
    Standins standins{{"tailscale", "mutagen", "sudo"}};
    fs::path home = server.laptop_home();
    fs::path cfg = core::config_dir(home);

    Machine() {
        server.use_tailscale(standins);
        standins.set("sudo-mode", "record");
        core::SystemHost host;
        fs::create_directories(home / ".ssh");
        const auto key = home / ".ssh" / "id_ed25519";
        // The empty passphrase and -q keep ssh-keygen from asking anything, since it has no input
        // to read an answer from.
        EXPECT_TRUE(host.run_output("ssh-keygen",
                                    {"-q", "-t", "ed25519", "-N", "", "-f", key.string()},
                                    std::nullopt)
                        ->success);
        // ssh-keygen puts the public half beside the private one with .pub added, and only that
        // half goes to the server.
        server.authorize(read_text(key.string() + ".pub"));
        // An entry of the user's own. Later checks compare it byte for byte, to see that
        // connecting adds around it and disconnecting gives it back as it was.
        write_text(home / ".ssh" / "config", "Host other\n    User me\n");
    }
    // Reads the names out of Mutagen's printed list. Duplicates are kept, so comparing with an
    // exact list also catches a second session of the same name.
    std::vector<std::string> session_names() const {
        std::vector<std::string> names;
        auto list = core::SystemHost().run_output("mutagen", {"sync", "list"}, std::nullopt);
        for (const auto& line : core::lines(list->stdout_text)) {
            // The prefix is six characters long: "Name: vorn-code" gives "vorn-code". Only lines
            // that begin with it count, not indented ones.
            if (line.rfind("Name: ", 0) == 0) names.push_back(line.substr(6));
        }
        // Sorted, so that the expected lists do not depend on the order in which sessions were
        // created or listed.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The closing text for the default folder, Code under the home. The laptop's side is a full path,
// the server's side stays "~/Code".
std::string connected_summary(const fs::path& home) {
    return "\nYour laptop is connected.\n  Code: " + (home / "Code").string() +
           " <-> vorn:~/Code\n  Sites: https://<folder>.vorn.internal for each folder in it\n  "
           "Terminal and agents: "
           "ssh vorn\n";
}

// One laptop from first connect to uninstall. Each stage starts from what the one before it left
// on disk, so the stages cannot be reordered or run alone.
TEST(CliConnect, ConnectRepairStatusDisconnectUninstall) {
    VORN_REQUIRE_SSH_SERVER();
    Machine m;
    // Written before connecting, and read again after disconnect and after uninstall, to show that
    // neither touches the user's files.
    write_text(m.home / "Code" / "web" / "index.html", "mine");

    auto first = vorn({"laptop", "connect"});
    ASSERT_EQ(first.exit_code, 0) << first.stdout_text << first.stderr_text;
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with". The same form is used for the other prefix checks.
    EXPECT_EQ(first.stdout_text.rfind(
                  "==> Finding your server on Tailscale\n  vorn is 127.0.0.2\n==> SSH\n", 0),
              0u)
        << first.stdout_text;
    EXPECT_NE(first.stdout_text.find(
                  "==> Fetching the environment's certificate\n==> Trusting the certificate and "
                  "sending *.vorn.internal to your server (asks for your password once)\n"),
              std::string::npos);
    EXPECT_NE(first.stdout_text.find("==> File sync\n"), std::string::npos);
    EXPECT_TRUE(first.stdout_text.ends_with(connected_summary(m.home))) << first.stdout_text;
    EXPECT_EQ(read_text(m.cfg / "ca.pem"), m.server.ca_pem());
    auto record = core::load_laptop_config(m.home);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(*record, (core::LaptopConfig{"vorn", "127.0.0.2", m.home / "Code"}));
    // Kept so that the repair can be compared with it: a second vorn block or a moved entry would
    // change the text.
    const std::string config = read_text(m.home / ".ssh" / "config");
    // The block has to come first, because ssh takes the first value it finds for each option, and
    // an earlier entry of the user's could otherwise win.
    EXPECT_EQ(config.rfind("# >>> vorn >>>\nHost vorn\n", 0), 0u) << config;
    EXPECT_TRUE(config.ends_with("Host other\n    User me\n"));
    EXPECT_EQ(m.session_names(),
              (std::vector<std::string>{"vorn-code", "vorn-share", "vorn-share-out"}));
    EXPECT_TRUE(fs::is_directory(m.home / "vorn-share" / "from-server"));

    // Again, as a repair: the same state, no second session of a name.
    auto again = vorn({"laptop", "connect"});
    ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
    EXPECT_EQ(m.session_names(),
              (std::vector<std::string>{"vorn-code", "vorn-share", "vorn-share-out"}));
    EXPECT_EQ(read_text(m.home / ".ssh" / "config"), config);

    auto status = vorn({"laptop", "status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.stderr_text, "");
    const auto lines = core::lines(status.stdout_text);
    // Fatal on a mismatch, because the lines below are read by index.
    ASSERT_EQ(lines.size(), 5u) << status.stdout_text;
    EXPECT_EQ(lines[0], "Server:     vorn (127.0.0.2, online)");
    EXPECT_EQ(lines[1], "SSH:        ok");
    EXPECT_EQ(lines[2].rfind("DNS:        *.vorn.internal ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "File sync:  Watching for changes");
    EXPECT_EQ(lines[4], "Sharing:    ok");

    auto off_line = vorn({"laptop", "disconnect"});
    EXPECT_EQ(off_line.exit_code, 0) << off_line.stderr_text;
    EXPECT_EQ(off_line.stdout_text,
              "Disconnected. Your files stay on both sides; the certificate stays trusted.\n");
    // The whole text is compared, so a marker or blank line left behind by the removed block would
    // fail here.
    EXPECT_EQ(read_text(m.home / ".ssh" / "config"), "Host other\n    User me\n");
    EXPECT_FALSE(fs::exists(m.cfg / "laptop.json"));
    EXPECT_TRUE(fs::exists(m.cfg / "ca.pem"));
    EXPECT_TRUE(m.session_names().empty());
    EXPECT_EQ(read_text(m.home / "Code" / "web" / "index.html"), "mine");
    EXPECT_TRUE(fs::is_directory(m.server.server_home() / "Share"));
    // With laptop.json gone, a command that needs the record ends with status 1 and says what to
    // run.
    auto not_connected = vorn({"laptop", "sync"});
    EXPECT_EQ(not_connected.exit_code, 1);
    EXPECT_EQ(not_connected.stderr_text,
              "vorn: this laptop is not connected yet; run vorn laptop connect\n");

    // Uninstall also succeeds on a laptop that is already disconnected. It removes the whole
    // config folder, and with it the ca.pem that disconnect had kept.
    auto gone = vorn({"laptop", "uninstall"});
    EXPECT_EQ(gone.exit_code, 0) << gone.stderr_text;
    EXPECT_EQ(gone.stdout_text,
              "vorn was removed from this laptop. Your synced folder and ~/vorn-share stay as they "
              "are.\n");
    EXPECT_FALSE(fs::exists(m.cfg));
    EXPECT_TRUE(fs::is_directory(m.home / "vorn-share"));
    EXPECT_EQ(read_text(m.home / "Code" / "web" / "index.html"), "mine");
    EXPECT_TRUE(fs::is_directory(m.server.server_home() / "Code"));
}

TEST(CliConnect, ShareAndSyncOnAConnectedLaptop) {
    VORN_REQUIRE_SSH_SERVER();
    Machine m;
    auto connected = vorn({"laptop", "connect"});
    ASSERT_EQ(connected.exit_code, 0) << connected.stderr_text;
    // "shots" reaches the same switch as "share": what it turns off here, "share on" turns on
    // again below.
    auto off = vorn({"laptop", "shots", "off"});
    EXPECT_EQ(off.exit_code, 0) << off.stderr_text;
    EXPECT_EQ(off.stdout_text, "  File sharing is off.\n");
    // Switching off ends both sharing sessions and leaves the code session alone.
    EXPECT_EQ(m.session_names(), (std::vector<std::string>{"vorn-code"}));
    EXPECT_EQ(core::lines(vorn({"laptop", "status"}).stdout_text)[4], "Sharing:    off");
    auto on = vorn({"laptop", "share", "on"});
    EXPECT_EQ(on.exit_code, 0) << on.stderr_text;
    EXPECT_EQ(m.session_names(),
              (std::vector<std::string>{"vorn-code", "vorn-share", "vorn-share-out"}));
    EXPECT_EQ(vorn({"laptop", "share", "keep", "3"}).exit_code, 0);
    // The number is stored as bare text, without a line feed.
    EXPECT_EQ(read_text(m.cfg / "share-keep-days"), "3");
    auto sync = vorn({"laptop", "sync"});
    EXPECT_EQ(sync.exit_code, 0) << sync.stderr_text;
    EXPECT_NE(sync.stdout_text.find("  The sync session is up to date.\n"), std::string::npos)
        << sync.stdout_text;
}

TEST(CliConnect, RefusedKeyAndDamagedRecordLoseNothing) {
    VORN_REQUIRE_SSH_SERVER();
    Machine m;
    // The key was authorized when Machine was built, so the refusal has to be set after that and
    // before connecting.
    m.server.refuse_all();
    auto refused = vorn({"laptop", "connect"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.stderr_text.rfind("vorn: cannot log in as dev@127.0.0.2: ", 0), 0u)
        << refused.stderr_text;
    EXPECT_NE(refused.stderr_text.find("This laptop's SSH key is not on the server yet."),
              std::string::npos);
    // No record is left by a failed login, so the laptop does not count as connected.
    EXPECT_FALSE(fs::exists(m.cfg / "laptop.json"));
    EXPECT_EQ(read_text(m.home / ".ssh" / "config").rfind("# >>> vorn >>>\n", 0),
              0u);  // the block stays

    // The closing brace is missing, so this cannot be parsed as JSON.
    write_text(m.cfg / "laptop.json", "{\"server\": \"vorn\"");
    for (const core::Args& args : {core::Args{"laptop", "sync"}, core::Args{"laptop", "status"}}) {
        auto damaged = vorn(args);
        EXPECT_EQ(damaged.exit_code, 1);
        EXPECT_EQ(damaged.stderr_text.rfind("vorn: ~/.config/vorn/laptop.json is damaged: ", 0), 0u)
            << damaged.stderr_text;
    }
    // Reading a damaged record must not rewrite or delete it, so the user can still mend it.
    EXPECT_EQ(read_text(m.cfg / "laptop.json"), "{\"server\": \"vorn\"");

    // The equals sign passes an empty value, not a missing one. It counts as a usage error, status
    // 2, and nothing is printed on standard output.
    auto empty = vorn({"laptop", "connect", "--code-dir="});
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_EQ(empty.stderr_text, "vorn: --code-dir is empty; pass a folder\n");
    EXPECT_EQ(empty.stdout_text, "");
}

TEST(CliConnect, ForceSyncsAFolderAnotherSessionCovers) {
    VORN_REQUIRE_SSH_SERVER();
    Machine m;
    const fs::path code = m.home / "work";
    fs::create_directories(code / "photos");
    core::SystemHost host;
    // The other session covers only the photos subfolder, while connect is asked for its parent:
    // an overlap is enough to refuse, the folders need not be equal.
    ASSERT_TRUE(host.run_output("mutagen",
                                {"sync", "create", "--name", "photos", (code / "photos").string(),
                                 "nas:/photos"},
                                std::nullopt)
                    ->success);
    auto refused = vorn({"laptop", "connect", "--code-dir", code.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.stderr_text,
              "vorn: " + code.string() +
                  " is already synced by another file sync session ('photos'). Syncing it with "
                  "your vorn server too would copy everything between both machines.\nPick a "
                  "folder of its own with --code-dir <folder>, or run again with --force to sync "
                  "it anyway.\n");
    EXPECT_EQ(refused.stdout_text, "");

    // Relative, with a dot and a trailing separator: recorded absolute and normal.
    auto forced = vorn({"laptop", "connect", "--force", "--code-dir", code.string() + "/./"});
    ASSERT_EQ(forced.exit_code, 0) << forced.stderr_text;
    EXPECT_EQ(core::load_laptop_config(m.home)->code_dir, code);
    // Forcing adds vorn's sessions beside the other one, which stays.
    EXPECT_EQ(m.session_names(),
              (std::vector<std::string>{"photos", "vorn-code", "vorn-share", "vorn-share-out"}));
}

}  // namespace
}  // namespace vorn::test
