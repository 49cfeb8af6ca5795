// The test server harness itself: a real ssh reaches it as a laptop would, and nothing of it
// outlives the test.

#include "ssh_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "standins.h"
#include "system_host.h"
#include "text.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// Starts ssh, ssh-keygen and tailscale as a laptop would and checks what an SshServer lets
// through, changes and leaves on the machine. Login tests make a key, hand its public half to
// authorize and then run ssh with the batch options in front of the host. The tests about the
// machine itself take their snapshots before the server starts and compare them while it is up or
// after it has gone. A program that cannot be started fails the test here and yields an empty
// output, so callers can go on reading the result.
core::CommandOutput run(const std::string& program, const core::Args& args) {
    core::SystemHost host;
    auto r = host.run_output(program, args, std::nullopt);
    EXPECT_TRUE(r.ok()) << program;
    return r ? *r : core::CommandOutput{};
}

// Returns the public half, which the caller has to authorize before a login works. The check is an
// EXPECT because ASSERT needs a function that returns nothing.
std::string make_laptop_key(const SshServer& server) {
    fs::create_directories(server.laptop_home() / ".ssh");
    const auto key = server.laptop_home() / ".ssh" / "id_ed25519";
    EXPECT_TRUE(run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()}).success);
    return read_text(key.string() + ".pub");
}

// No questions: a refused login ends with an error instead of waiting for input, and a host key
// not seen before is stored.
const core::Args batch = {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new"};

// Takes its first list by value, so the shared batch stays as it is. The options have to come
// first, since ssh reads what follows the host as the remote command.
core::Args with(core::Args args, const core::Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(SshServer, LaptopLogsInAsDevThroughItsOwnConfig) {
    VORN_REQUIRE_SSH_SERVER();
    // The extra variable is given to the server, and the remote echo below must find it in the
    // session.
    SshServer server(SshServer::Options{{{"VORN_PROBE", "seen"}}});
    server.authorize(make_laptop_key(server));
    // Only the laptop home's config knows the alias: ssh must read it from there.
    write_text(server.laptop_home() / ".ssh" / "config",
               "Host vorn\n    HostName " + server.address() + "\n    User dev\n");
    const auto out =
        run("ssh", with(batch, {"vorn", "pwd; id -un; echo \"$PATH\"; echo \"$VORN_PROBE\""}));
    ASSERT_TRUE(out.success) << out.stderr_text;
    const auto lines = core::lines(out.stdout_text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "/home/dev");
    EXPECT_EQ(lines[1], "dev");
    // The server's own folder leads the PATH, so a command placed there wins over the machine's
    // one of the same name.
    EXPECT_EQ(lines[2].rfind(server.server_bin().string() + ":", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "seen");
    // The test process itself has the laptop home as HOME while the server is up, and programs
    // started from it inherit that.
    EXPECT_EQ(std::string(std::getenv("HOME")), server.laptop_home().string());
    // The host key was learned into the laptop home, not the real one.
    EXPECT_TRUE(fs::exists(server.laptop_home() / ".ssh" / "known_hosts"));
}

TEST(SshServer, KeyNotAuthorizedIsRefused) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    const auto key = make_laptop_key(server);
    auto out = run("ssh", with(batch, {"dev@" + server.address(), "true"}));
    EXPECT_FALSE(out.success);
    // 255 is ssh's own failure code; a remote command that fails passes its own code on. The
    // message then tells a refused key from a connection that failed.
    EXPECT_EQ(out.exit_code, 255);
    EXPECT_NE(out.stderr_text.find("Permission denied"), std::string::npos) << out.stderr_text;

    // The same key and command as before, so only the authorization can make the difference.
    // refuse_all takes it back for the next login.
    server.authorize(key);
    EXPECT_TRUE(run("ssh", with(batch, {"dev@" + server.address(), "true"})).success);
    server.refuse_all();
    EXPECT_FALSE(run("ssh", with(batch, {"dev@" + server.address(), "true"})).success);
}

TEST(SshServer, TailscaleStandinReportsTheServerAsPeerVorn) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    Standins standins({"tailscale"});
    server.use_tailscale(standins);
    const auto out = run("tailscale", {"status", "--json"});
    ASSERT_TRUE(out.success);
    const auto status = nlohmann::json::parse(out.stdout_text);
    // The recorded status serves as the yardstick for the changed one. Both are const, where
    // looking up an absent key is undefined, hence the contains check before the fields are read.
    const auto real = nlohmann::json::parse(read_text(fixture("tailscale-status.json")));
    int vorn_peers = 0;
    for (const auto& [key, peer] : status["Peer"].items()) {
        // Every real field is kept, for every peer.
        ASSERT_TRUE(real["Peer"].contains(key));
        for (const auto& [field, value] : real["Peer"][key].items())
            EXPECT_TRUE(peer.contains(field)) << field;
        if (peer["HostName"] != "vorn") continue;
        ++vorn_peers;
        // Only the first address is replaced by the server's; the second stays as recorded.
        EXPECT_EQ(peer["TailscaleIPs"][0], server.address());
        EXPECT_EQ(peer["TailscaleIPs"][1], real["Peer"][key]["TailscaleIPs"][1]);
    }
    // Without the count the loop would also pass if no peer were named vorn.
    EXPECT_EQ(vorn_peers, 1);
    EXPECT_EQ(status.size(), real.size());
}

// A session still running when the harness goes away ends with it, and the machine's own
// accounts and folders never saw the server.
TEST(SshServer, LeavesNothingBehind) {
    VORN_REQUIRE_SSH_SERVER();
    // The machine may have these folders already, so the test compares with what was there instead
    // of expecting none.
    const bool had_dev_home = fs::exists("/home/dev"),
               had_var_lib_vorn = fs::exists("/var/lib/vorn");
    const std::string passwd = read_text("/etc/passwd");
    // Declared outside the block, because the client is waited for after the server's destructor
    // has run.
    pid_t client = -1;
    {
        SshServer server;
        server.authorize(make_laptop_key(server));
        const std::string host = "dev@" + server.address();
        const char* argv[] = {"ssh",
                              "-o",
                              "BatchMode=yes",
                              "-o",
                              "StrictHostKeyChecking=accept-new",
                              host.c_str(),
                              "touch started; sleep 300",
                              nullptr};
        // Started without waiting, as the session has to be open when the server goes. Its 300
        // seconds of sleep outlast both 20-second limits, so it cannot end in time by itself.
        ASSERT_EQ(::posix_spawnp(&client, "ssh", nullptr, nullptr, const_cast<char* const*>(argv),
                                 environ),
                  0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A started ssh is not yet a session. The file shows that the remote shell is running.
        while (!fs::exists(server.server_home() / "started") &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(server.server_home() / "started"));
    }
    // Back in the machine's namespaces: the session's end reaches the client at once.
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With WNOHANG, waitpid gives 0 while the client still runs and its process id once it has
    // ended.
    while ((done = ::waitpid(client, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Time ran out: the client is killed and collected so that it does not linger. The value stays
    // 0, so the check below still fails.
    if (done == 0) {
        ::kill(client, SIGKILL);
        ::waitpid(client, &status, 0);
    }
    EXPECT_EQ(done, client) << "the session outlived the server";
    EXPECT_EQ(fs::exists("/home/dev"), had_dev_home);
    EXPECT_EQ(fs::exists("/var/lib/vorn"), had_var_lib_vorn);
    EXPECT_EQ(read_text("/etc/passwd"), passwd);
}

// A set, because the order of a directory listing is not defined.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The folders the server is added to keep everything the machine has in them.
TEST(SshServer, MachineFoldersStayVisible) {
    VORN_REQUIRE_SSH_SERVER();
    // Each pair is a folder of the machine and the one name the server adds to it.
    const std::vector<std::pair<fs::path, std::string>> grafted = {
        {"/home", "dev"}, {"/run", "sshd"}, {"/var/lib", "vorn"}};
    std::vector<std::set<std::string>> before;
    for (const auto& [dir, added] : grafted) before.push_back(names_in(dir));
    // Read as well as listed: a name could be visible while the content behind it is not.
    const std::string dpkg_status = read_text("/var/lib/dpkg/status");
    SshServer server;
    for (std::size_t i = 0; i < grafted.size(); ++i) {
        auto expected = before[i];
        // Changes nothing if the machine already has the name. With sshd already in /run, the
        // expected names equal the earlier ones.
        expected.insert(grafted[i].second);
        EXPECT_EQ(names_in(grafted[i].first), expected) << grafted[i].first;
    }
    EXPECT_EQ(read_text("/var/lib/dpkg/status"), dpkg_status);
}

// The processes whose command line names `text`.
std::vector<pid_t> processes_naming(const std::string& text) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        // Only names made of digits are processes: 1234 is looked at, self and meminfo are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_text(e.path() / "cmdline").find(text) != std::string::npos)
            out.push_back(std::stoi(name));
    }
    return out;
}

// A test process that dies without its destructors takes sshd with it.
TEST(SshServer, EndsWithACrashedTest) {
    VORN_REQUIRE_SSH_SERVER();
    int pipe_fds[2];
    // Closed on exec, so programs started by the child do not hold the writing end open; otherwise
    // the reader might never see the end of the pipe.
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Never deleted, and _exit runs no destructors either, which makes the child's end look
        // like a crash to the server.
        SshServer* server = new SshServer;
        const std::string root = server->laptop_home().parent_path().string() + "\n";
        (void)!::write(pipe_fds[1], root.data(), root.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Its root folder names the server: the sshd command line holds its config's path.
    std::string root;
    // Up to 30 seconds for each byte, so a child that hangs does not block the test. The loop also
    // ends when the pipe closes early.
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    char c;
    while (root.find('\n') == std::string::npos && ::poll(&pfd, 1, 30000) == 1 &&
           ::read(pipe_fds[0], &c, 1) == 1)
        root += c;
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    // Empty if the child never got its server up. An empty search text would match every process,
    // and the clean-up below kills what it finds.
    ASSERT_FALSE(root.empty());
    root.pop_back();
    // sshd ends on its own some time after the child, so its processes are looked for until none
    // is left or ten seconds have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processes_naming(root).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto left = processes_naming(root);
    EXPECT_TRUE(left.empty()) << "sshd outlived its test";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    // The child's destructors never ran, so its folder is removed here.
    fs::remove_all(root);
}

}  // namespace
}  // namespace vorn::test
