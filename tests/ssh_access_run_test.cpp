// The laptop's SSH access against a real sshd: the key, the block the real ssh reads, the
// login probe.

#include "ssh_access.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "ssh_server.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using core::SystemHost;

mode_t mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The connect flow's own login test, through the alias.
core::CommandOutput login_through_alias() {
    SystemHost host;
    auto r = host.run_output("ssh",
                             {"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o",
                              "StrictHostKeyChecking=accept-new", "vorn", "id -un"},
                             std::nullopt);
    EXPECT_TRUE(r.ok());
    return r ? *r : core::CommandOutput{};
}

class SshAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        VORN_REQUIRE_SSH_SERVER();
        server = std::make_unique<SshServer>();
        home = server->laptop_home();
        ssh = home / ".ssh";
        auto key = core::ensure_ssh_key(host, home);
        ASSERT_TRUE(key) << key.error().text();
        public_key = *key;
    }
    std::unique_ptr<SshServer> server;
    SystemHost host;
    fs::path home, ssh;
    std::string public_key;
};

TEST_F(SshAccess, LoginProbeFollowsTheServersKeys) {
    auto refused = core::ssh_login_works(host, server->address());
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);

    server->authorize(public_key);
    auto works = core::ssh_login_works(host, server->address());
    ASSERT_TRUE(works);
    EXPECT_TRUE(*works);
    // The probe learned the host key for the address on first sight.
    auto known = host.run_output("ssh-keygen",
                                 {"-F", server->address(), "-f", (ssh / "known_hosts").string()},
                                 std::nullopt);
    EXPECT_TRUE(known && known->success);

    // Nobody listening there: not an error, just no login.
    auto nobody = core::ssh_login_works(host, "127.0.0.3");
    ASSERT_TRUE(nobody);
    EXPECT_FALSE(*nobody);
}

TEST_F(SshAccess, LoginProbeWithoutSsh) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().c_str());
    auto r = core::ssh_login_works(host, server->address());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

// Each configuration gets the block at the top and keeps every other byte; the real ssh then
// logs in as dev through the alias with it.
TEST_F(SshAccess, BlockWrittenIntoExistingConfigs) {
    server->authorize(public_key);
    const std::string address = server->address();
    const std::string block = core::ssh_block(address);
    const std::string old_block = core::ssh_block("100.88.14.9");
    const std::string others = "Host build\n    HostName 10.1.2.3\n    User ana\n";
    const struct {
        const char* name;
        std::optional<std::string> before;  // none: no file
        mode_t mode;
        std::string after;
    } cases[] = {
        {"no file", std::nullopt, 0, block},
        {"empty file", "", 0600, block},
        {"only white space", "\n  \n\t\n", 0600, block},
        {"only white space with carriage returns", "\r\n \r\r\n\t", 0600, block},
        {"Include and Host *",
         "Include ~/.ssh/config.d/*\n\nHost *\n    ServerAliveInterval 60\n    IdentitiesOnly no\n",
         0600,
         block + "\nInclude ~/.ssh/config.d/*\n\nHost *\n    ServerAliveInterval 60\n    "
                 "IdentitiesOnly no\n"},
        {"older block", old_block + "\n" + others, 0600, block + "\n" + others},
        {"older block below the hosts", others + old_block, 0600, block + "\n" + others},
        {"lone start marker", "# >>> vorn >>>\n" + others, 0600, block + "\n" + others},
        {"bytes that are not UTF-8", "# caf\xE9 \xFF\n" + others, 0600,
         block + "\n# caf\xE9 \xFF\n" + others},
        {"mode 0644 kept", others, 0644, block + "\n" + others},
    };
    for (const auto& c : cases) {
        fs::remove_all(ssh / "config");
        fs::remove(ssh / "known_hosts");
        if (c.before) {
            write_text(ssh / "config", *c.before);
            ::chmod((ssh / "config").c_str(), c.mode);
        }
        ASSERT_TRUE(core::write_ssh_block(home, address)) << c.name;
        EXPECT_EQ(read_text(ssh / "config"), c.after) << c.name;
        EXPECT_EQ(mode_of(ssh / "config"), c.before ? c.mode : 0600u) << c.name;
        const auto login = login_through_alias();
        EXPECT_TRUE(login.success) << c.name << ": " << login.stderr_text;
        EXPECT_EQ(login.stdout_text, "dev\n") << c.name;
        // Written twice, the file stays byte for byte the same.
        ASSERT_TRUE(core::write_ssh_block(home, address)) << c.name;
        EXPECT_EQ(read_text(ssh / "config"), c.after) << c.name;
    }
}

// The user's top-level options keep applying to their other hosts once the block sits above
// them, as the real ssh reads the file.
TEST_F(SshAccess, TopLevelOptionsStillApplyToOtherHosts) {
    write_text(ssh / "config", "User ana\nConnectTimeout 7\n\nHost build\n    HostName 10.1.2.3\n");
    ASSERT_TRUE(core::write_ssh_block(home, server->address()));
    core::SystemHost host;
    const auto build = host.run_output("ssh", {"-G", "build"}, std::nullopt);
    ASSERT_TRUE(build.ok());
    EXPECT_NE(build->stdout_text.find("\nuser ana\n"), std::string::npos) << build->stdout_text;
    EXPECT_NE(build->stdout_text.find("\nconnecttimeout 7\n"), std::string::npos);
    const auto vorn = host.run_output("ssh", {"-G", "vorn"}, std::nullopt);
    ASSERT_TRUE(vorn.ok());
    EXPECT_NE(vorn->stdout_text.find("\nuser dev\n"), std::string::npos) << vorn->stdout_text;
    EXPECT_NE(vorn->stdout_text.find("\nhostname " + server->address() + "\n"), std::string::npos);
    // The block's own bound comes first, so every use of the alias gives up in seconds.
    EXPECT_NE(vorn->stdout_text.find("\nconnecttimeout 15\n"), std::string::npos);
}

// A server that takes the connection but never answers (hung, or its sshd stopped): the
// alias gives up after the block's 15 s instead of waiting on for minutes.
TEST_F(SshAccess, UnansweringServerFailsInSeconds) {
    // The test's own network namespace: nothing else listens there.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(22);
    ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.9", &at.sin_addr), 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << errno;
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_TRUE(core::write_ssh_block(home, "127.0.0.9"));
    const auto start = std::chrono::steady_clock::now();
    // Without the bound ssh would wait for the server's greeting for good.
    auto r = host.run_output("timeout", {"40", "ssh", "-o", "BatchMode=yes", "vorn", "true"},
                             std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(silent);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->success);
    EXPECT_NE(r->stderr_text.find("timed out"), std::string::npos) << r->stderr_text;
    EXPECT_GE(took, std::chrono::seconds(14));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(SshAccess, NewKeyFolderAndConfigAreTheOwnersAlone) {
    fs::remove_all(ssh);
    ASSERT_TRUE(core::write_ssh_block(home, server->address()));
    EXPECT_EQ(mode_of(ssh), 0700u);
    EXPECT_EQ(mode_of(ssh / "config"), 0600u);
}

TEST_F(SshAccess, LinkedConfigIsWrittenAtItsTarget) {
    server->authorize(public_key);
    fs::create_directories(home / "dotfiles");
    write_text(home / "dotfiles" / "ssh_config", "Host build\n    User ana\n");
    ::chmod((home / "dotfiles" / "ssh_config").c_str(), 0640);
    fs::create_symlink("../dotfiles/ssh_config", ssh / "config");
    ASSERT_TRUE(core::write_ssh_block(home, server->address()));
    EXPECT_TRUE(fs::is_symlink(ssh / "config"));
    EXPECT_EQ(read_text(home / "dotfiles" / "ssh_config"),
              core::ssh_block(server->address()) + "\nHost build\n    User ana\n");
    EXPECT_EQ(mode_of(home / "dotfiles" / "ssh_config"), 0640u);
    EXPECT_TRUE(login_through_alias().success);
}

// Taking the block out again leaves the user's hosts, and the alias no longer leads anywhere.
TEST_F(SshAccess, RemovedBlockEndsTheAlias) {
    server->authorize(public_key);
    write_text(ssh / "config", "Host build\n    User ana\n");
    ASSERT_TRUE(core::write_ssh_block(home, server->address()));
    ASSERT_TRUE(login_through_alias().success);
    ASSERT_TRUE(core::remove_ssh_block(home));
    EXPECT_EQ(read_text(ssh / "config"), "Host build\n    User ana\n");
    EXPECT_FALSE(login_through_alias().success);
}

}  // namespace
}  // namespace vorn::test
