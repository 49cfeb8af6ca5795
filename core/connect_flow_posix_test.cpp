// The connect flow through FakeHost: the laptop's steps in order, what a failing step leaves
// behind, and a reconnect to another server. Remote commands run in a real sh inside a
// temporary server home; Mutagen is a small in-memory session table.
#include "connect_flow.h"

#include <gtest/gtest.h>

#include <map>

#include "app/connection_commands.h"
#include "fake_host.h"
#include "folders.h"
#include "laptop_config.h"
#include "settings.h"
#include "system_host.h"
#include "temp_dir.h"
#include "test_certs.h"
#include "text.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;
using test::read_text;
using test::TempDir;
using test::write_text;

// Sessions by name with their laptop folder, answering the Mutagen commands the flow uses.
struct FakeMutagen {
    // Being a std::map, it lists sessions in name order, whatever order they were created in.
    std::map<std::string, std::string> sessions;  // name -> alpha
    std::vector<std::string> created, terminated;
    // Compared with the second argument of a call, so "create" matches "sync create ...". While it
    // is empty, no call of the flow is affected.
    std::string failing_verb;  // "create" or "terminate" fails with "Error: daemon busy"

    // The name must be in the table, since at() throws otherwise; both callers make sure of that.
    // Only the first endpoint comes from the table, and the remote one is a fixed "vorn:x".
    std::string listing(const std::string& name) const {
        return std::string(80, '-') + "\nName: " + name + "\nIdentifier: sync_" + name +
               "\nAlpha:\n\tURL: " + sessions.at(name) + "\nBeta:\n\tURL: vorn:x\n" +
               "Status: Watching for changes\n";
    }
    Result<CommandOutput> operator()(const test::Call& c) {
        const Args& a = c.args;
        // Checked before the normal replies, so a failing verb leaves the table and both logs
        // unchanged.
        if (a.size() > 1 && a[1] == failing_verb) return failed_output("Error: daemon busy");
        if (a == Args{"version"}) return ok_output("0.18.1\n");
        if (a.size() == 3 && a[0] == "sync" && a[1] == "list") {
            // This failure is what tells check_code_folder that no code session exists yet.
            if (!sessions.count(a[2]))
                return failed_output("Error: unable to locate requested sessions");
            return ok_output(listing(a[2]));
        }
        if (a == Args{"sync", "list"}) {
            std::string all;
            for (const auto& [name, alpha] : sessions) all += listing(name);
            return ok_output(all + std::string(80, '-') + "\n");
        }
        if (a.size() == 3 && a[0] == "sync" && a[1] == "terminate") {
            // erase returns how many entries it removed, so a session that is not there fails and
            // is not logged as terminated.
            if (!sessions.erase(a[2]))
                return failed_output("Error: unable to locate requested sessions");
            terminated.push_back(a[2]);
            return ok_output();
        }
        if (a.size() > 4 && a[0] == "sync" && a[1] == "create" && a[2] == "--name") {
            // The two endpoints are the last arguments, local before remote, so the second from
            // the end is the laptop folder however many options stand between.
            sessions[a[3]] = a[a.size() - 2];
            created.push_back(a[3]);
            return ok_output();
        }
        if (a.size() == 3 && a[0] == "sync" && a[1] == "flush") return ok_output();
        // A command the table does not know fails, so a new Mutagen call in the flow shows up here
        // instead of passing unnoticed.
        return failed_output("unexpected mutagen call");
    }
};

// One laptop and one server, each a temporary folder, with the fake commands wired between them.
// The replies capture this, so a Rig must stay where it was built: a copy's host would still call
// into the original.
struct Rig {
    TempDir laptop, server;
    FakeHost host;
    FakeMutagen mutagen;
    BufferSink out;
    bool login_ok = true;
    // Uses laptop in its initializer, so it has to be declared after it.
    fs::path cfg = config_dir(laptop.path());

    Rig() {
        host.on("tailscale", {"status", "--json"},
                ok_output(read_text(test::fixture("tailscale-status.json"))));
        host.on("hostname", {}, ok_output("dev-box\n"));
        host.on_any("mutagen", [this](const test::Call& c) { return mutagen(c); });
        host.on_any("ssh", [this](const test::Call& c) { return ssh(c); });
        // The server's certificate authority where the server keeps it.
        const fs::path ca = test::make_test_cert(server.path(), "server-ca");
        // Only the newer path is filled, so by default the first cat of fetch_ca succeeds.
        write_text(server / ".local/share/vorn/ca.cert.pem", read_text(ca));
        fs::create_directories(laptop / "Code");
    }

    // `ssh vorn CMD` runs CMD in a real sh with the server home as its home; the login test
    // answers as the server's key check would.
    Result<CommandOutput> ssh(const test::Call& c) {
        // The login test is recognised by its last argument; the certificate fetch ends in a cat
        // command instead.
        if (c.args.back() == "true") {
            return login_ok ? ok_output()
                            : failed_output("dev@x: Permission denied (publickey).", 255);
        }
        // Besides the login test, the flow may only use the form "ssh vorn CMD".
        if (c.args.size() != 2 || c.args[0] != "vorn") return failed_output("bad ssh call", 255);
        SystemHost real;
        // Running the command in a real shell puts the redirect and the "||" fallback of fetch_ca
        // to the test. The cd makes its relative paths resolve inside the server home.
        return real.run_output(
            "env", {"HOME=" + server.path().string(), "sh", "-c", "cd \"$HOME\" && " + c.args[1]},
            std::nullopt);
    }

    ConnectOptions options(std::string name = "vorn", Os os = Os::MacOs,
                           Elevation elevation = Elevation::Sudo) const {
        // The values follow the member order of ConnectOptions, and the false is force, so the
        // folder check runs in these tests too.
        return {std::move(name), laptop / "Code", laptop.path(), false, os, elevation};
    }
    Status connect(const ConnectOptions& o) { return connect_laptop(host, o, out); }
    Status connect() { return connect(options()); }

    void record(const std::string& server, const std::string& address) {
        auto json = save_laptop_config({server, address, laptop / "Code"});
        // A failed ASSERT in a helper returns from the helper only; the test that called it is
        // marked failed but carries on.
        ASSERT_TRUE(json);
        write_text(cfg / "laptop.json", *json);
    }
    bool called(const std::string& program) const { return !host.calls_of(program).empty(); }
};

// The full successful run on a laptop without a record: the opening and closing output, the stored
// certificate, the record and the three sessions.
TEST(ConnectFlow, ConnectsAndRecordsTheServer) {
    Rig r;
    const auto done = r.connect();
    ASSERT_TRUE(done) << done.error().text() << "\n" << r.out.text();
    const std::string text = r.out.text();
    // Matching the start of the output as one string pins the order of the first three steps, and
    // also that no size note comes before them.
    EXPECT_TRUE(
        text.starts_with("==> Finding your server on Tailscale\n  vorn is 100.88.14.9\n"
                         "==> SSH\n==> Fetching the environment's certificate\n"))
        << text;
    EXPECT_NE(text.find("(asks for your password once)\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(
        "\nYour laptop is connected.\n  Code: " + (r.laptop / "Code").string() +
        " <-> vorn:~/Code\n  Sites: https://<folder>." + std::string(settings::dns_suffix) +
        " for each folder in it\n  Terminal and agents: ssh vorn\n"))
        << text;
    // Without an earlier record there is no server to differ from, so the sessions are not started
    // afresh.
    EXPECT_EQ(text.find("another server"), std::string::npos);
    auto record = load_laptop_config(r.laptop.path());
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (LaptopConfig{"vorn", "100.88.14.9", r.laptop / "Code"}));
    EXPECT_TRUE(fs::exists(r.cfg / "ca.pem"));
    // The order shows the code session being made before the two share sessions.
    EXPECT_EQ(r.mutagen.created,
              (std::vector<std::string>{"vorn-code", "vorn-share", "vorn-share-out"}));
}

// What a failed step leaves: the steps before it stay, the record is not written.
TEST(ConnectFlow, DeclinedApprovalStopsBeforeTheSync) {
    Rig r;
    // The elevated script reports failure, as when the user declines the password prompt.
    r.host.on_status("sudo", false);
    const auto done = r.connect();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "trusting the certificate and setting up DNS failed or was cancelled; see the "
              "output above");
    // The heading of the trust step is the last output, so nothing was reported after the refusal.
    EXPECT_TRUE(r.out.text().ends_with("(asks for your password once)\n")) << r.out.text();
    EXPECT_TRUE(r.mutagen.created.empty());
    // Mutagen has been called by now, since the folder check lists its sessions. Only the install
    // step's version query must be absent.
    for (const auto& c : r.host.calls_of("mutagen")) EXPECT_NE(c.args, Args{"version"});
    EXPECT_FALSE(r.called("curl"));
    EXPECT_FALSE(fs::exists(r.cfg / "laptop.json"));
    // The SSH step ran before the refusal, and its result is kept for the next run.
    EXPECT_TRUE(fs::exists(r.laptop / ".ssh/config"));
}

TEST(ConnectFlow, RefusedLoginKeepsTheBlockAndWritesNoRecord) {
    Rig r;
    r.login_ok = false;
    const auto done = r.connect();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().text().starts_with(
        "cannot log in as dev@100.88.14.9: dev@x: Permission denied (publickey).\nThis laptop's "
        "SSH key is not on the server yet."))
        << done.error().text();
    // The block is written before the login is tried, because the login goes through its alias. It
    // therefore stays after a refusal, and a rerun can use it.
    EXPECT_NE(read_text(r.laptop / ".ssh/config").find("HostName 100.88.14.9\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(r.cfg / "ca.pem"));
    EXPECT_FALSE(fs::exists(r.cfg / "laptop.json"));
}

TEST(ConnectFlow, CertificateFromTheOlderPath) {
    Rig r;
    fs::create_directories(r.server / ".local/share/tulm");
    // With the newer file gone the first cat fails, and the certificate has to come through the
    // fallback.
    fs::rename(r.server / ".local/share/vorn/ca.cert.pem",
               r.server / ".local/share/tulm/ca.cert.pem");
    const auto done = r.connect();
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(fs::exists(r.cfg / "ca.pem"));
}

TEST(ConnectFlow, NoCertificateWritesNoCaFile) {
    const struct {
        const char* what;
        std::optional<std::string> served;  // none: no file on the server at all
        std::string reason;
    } cases[] = {
        {"no file", std::nullopt, "cat: .local/share/tulm/ca.cert.pem: No such file or directory"},
        {"a file without a certificate", "not a certificate\n", ""},
    };
    for (const auto& c : cases) {
        Rig r;
        if (c.served)
            write_text(r.server / ".local/share/vorn/ca.cert.pem", *c.served);
        else
            fs::remove(r.server / ".local/share/vorn/ca.cert.pem");
        const auto done = r.connect();
        ASSERT_FALSE(done) << c.what;
        EXPECT_TRUE(
            done.error().text().starts_with("the server has no local CA yet (" + c.reason + ")"))
            << c.what << ": " << done.error().text();
        EXPECT_FALSE(fs::exists(r.cfg / "ca.pem")) << c.what;
        // The run has to end before approval is asked for, as there is no certificate to trust.
        EXPECT_FALSE(r.called("sudo")) << c.what;
        EXPECT_FALSE(fs::exists(r.cfg / "laptop.json")) << c.what;
    }
}

// A sync step that fails leaves the record as it was: absent, or the earlier connection.
TEST(ConnectFlow, FailingSyncStepLeavesTheRecord) {
    for (const bool earlier : {false, true}) {
        Rig r;
        // The earlier record names the server this run finds, so the failure comes from creating a
        // session and not from stopping old ones.
        if (earlier) r.record("vorn", "100.88.14.9");
        const std::string before = earlier ? read_text(r.cfg / "laptop.json") : std::string();
        r.mutagen.failing_verb = "create";
        const auto done = r.connect();
        ASSERT_FALSE(done) << earlier;
        // Without an earlier record none may appear, and with one the file must still be there,
        // unchanged byte for byte.
        EXPECT_EQ(fs::exists(r.cfg / "laptop.json"), earlier);
        if (earlier) {
            EXPECT_EQ(read_text(r.cfg / "laptop.json"), before);
        }
        EXPECT_EQ(r.out.text().find("Your laptop is connected."), std::string::npos);
    }
}

TEST(ConnectFlow, WindowsTrustHeader) {
    Rig r;
    r.host.on_any("powershell", ok_output());
    const auto done = r.connect(r.options("vorn", Os::Windows, Elevation::PowerShell));
    ASSERT_TRUE(done) << done.error().text() << "\n" << r.out.text();
    EXPECT_NE(r.out.text().find("==> Trusting the certificate and sending *." +
                                std::string(settings::dns_suffix) +
                                " to your server (asks for administrator approval once)\n"),
              std::string::npos)
        << r.out.text();
    // One call means one approval prompt, which is what the heading promises with "once".
    EXPECT_EQ(r.host.calls_of("powershell").size(), 1u);
}

TEST(ConnectFlow, BlankServerNameMeansVorn) {
    Rig r;
    // connect_command is given no home folder, so HOME points it at the rig's laptop, where the
    // record is read back below.
    test::ScopedEnv home("HOME", r.laptop.path().c_str());
    // The name consists of blanks only, so the reply and the record must both show the default
    // "vorn".
    const auto reply = app::connect_command(r.host, " \t ", "", false, Os::MacOs, Elevation::Sudo);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_NE(reply->find("  vorn is 100.88.14.9\n"), std::string::npos);
    auto record = load_laptop_config(r.laptop.path());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->server, "vorn");
}

// Reconnecting to another server (by name or by address) starts the sync sessions afresh, so
// their history never meets the other server's files; the same server keeps them.
TEST(ConnectFlow, AnotherServerStartsTheSessionsAfresh) {
    const struct {
        const char* what;
        std::string server, address;
        bool afresh;
    } cases[] = {
        {"same server", "vorn", "100.88.14.9", false},
        {"another name", "bob-nas", "100.70.140.77", true},
        {"another address", "vorn", "100.64.0.5", true},
    };
    const std::string note =
        "  This laptop synced with another server before; its sync sessions start afresh.\n";
    for (const auto& c : cases) {
        Rig r;
        r.record(c.server, c.address);
        for (const char* name : {"vorn-code", "vorn-share", "vorn-share-out"})
            r.mutagen.sessions[name] = (r.laptop / "Code").string();
        // The loop gave all three sessions the code folder; the two share sessions now get their
        // own.
        r.mutagen.sessions["vorn-share"] = (r.laptop / "vorn-share").string();
        r.mutagen.sessions["vorn-share-out"] = (r.laptop / "vorn-share/from-server").string();
        ASSERT_TRUE(r.connect()) << c.what << "\n" << r.out.text();
        // For the same server the note must be absent, so this line checks both outcomes.
        EXPECT_EQ(r.out.text().find(note) != std::string::npos, c.afresh) << c.what;
        if (c.afresh) {
            // Each old session is terminated and then made again, in the same order, so none keeps
            // its history.
            EXPECT_EQ(r.mutagen.terminated,
                      (std::vector<std::string>{"vorn-code", "vorn-share", "vorn-share-out"}))
                << c.what;
            EXPECT_EQ(r.mutagen.created,
                      (std::vector<std::string>{"vorn-code", "vorn-share", "vorn-share-out"}))
                << c.what;
            // No flush of the old server's changes first.
            for (const auto& call : r.host.calls_of("mutagen"))
                EXPECT_TRUE(call.args.size() < 2 || call.args[1] != "flush") << c.what;
            // Said within the sync step, before the code session is made again.
            const auto text = r.out.text();
            // find gives npos, the largest value, for missing text. A missing heading would fail
            // this comparison; a missing note is caught by the check above.
            EXPECT_LT(text.find("==> File sync\n"), text.find(note)) << c.what;
            EXPECT_EQ(text.find("The sync session is up to date."), std::string::npos) << c.what;
        }
        auto record = load_laptop_config(r.laptop.path());
        ASSERT_TRUE(record);
        // Whatever the earlier record said, a finished run replaces it with the server just found.
        EXPECT_EQ(*record, (LaptopConfig{"vorn", "100.88.14.9", r.laptop / "Code"})) << c.what;
    }
}

TEST(ConnectFlow, SessionThatCannotBeStoppedEndsTheReconnect) {
    Rig r;
    r.record("bob-nas", "100.70.140.77");
    r.mutagen.sessions["vorn-code"] = (r.laptop / "Code").string();
    // vorn-code is the first session to be stopped, so its failure ends the run before the share
    // sessions are tried.
    r.mutagen.failing_verb = "terminate";
    const auto done = r.connect();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "cannot stop the old file sync session vorn-code: Error: daemon busy");
    EXPECT_TRUE(r.mutagen.created.empty());
    // The record still names the earlier server, so the next run will again see a change and try
    // to stop the old sessions.
    EXPECT_EQ(load_laptop_config(r.laptop.path())->server, "bob-nas");
}

}  // namespace
}  // namespace vorn::core
