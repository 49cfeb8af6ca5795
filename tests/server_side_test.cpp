// What the laptop relies on of its server, checked against the test server over the alias,
// the way every server call reaches it: `ssh vorn <one remote command>`.

#include <gtest/gtest.h>

#include "ssh_access.h"
#include "ssh_server.h"
#include "system_host.h"
#include "text.h"

namespace vorn::test {
namespace {

class ServerSide : public ::testing::Test {
  protected:
    void SetUp() override {
        VORN_REQUIRE_SSH_SERVER();
        server = std::make_unique<SshServer>();
        auto key = core::ensure_ssh_key(host, server->laptop_home());
        ASSERT_TRUE(key);
        server->authorize(*key);
        ASSERT_TRUE(core::write_ssh_block(server->laptop_home(), server->address()));
        // The first call learns the host key, as the connect flow's login test does.
        auto first = host.run_output(
            "ssh",
            {"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "vorn", "true"},
            std::nullopt);
        ASSERT_TRUE(first && first->success) << first->stderr_text;
    }
    core::CommandOutput remote(const std::string& command,
                               std::optional<std::string> input = std::nullopt) {
        auto r = host.run_output("ssh", {"vorn", command}, input);
        EXPECT_TRUE(r.ok());
        return r ? *r : core::CommandOutput{};
    }
    std::unique_ptr<SshServer> server;
    core::SystemHost host;
};

TEST_F(ServerSide, LoginShellInTheHomeOfDev) {
    const auto where = remote("pwd; id -un; echo \"$SHELL\"");
    EXPECT_EQ(where.stdout_text, "/home/dev\ndev\n/bin/bash\n");
    const auto tools = remote(
        "for t in cat ls mkdir mv ln find test tmux; do command -v $t >/dev/null || echo $t; done");
    EXPECT_TRUE(tools.success);
    EXPECT_EQ(tools.stdout_text, "") << "missing on the server";
    // Values travel on standard input, and dev may write in its home.
    const auto stored =
        remote("mkdir -p Share/lap && cat > Share/lap/v && cat Share/lap/v", "a 'b' $c\n");
    EXPECT_EQ(stored.stdout_text, "a 'b' $c\n");
    EXPECT_EQ(read_text(server->server_home() / "Share" / "lap" / "v"), "a 'b' $c\n");
}

TEST_F(ServerSide, FilesTheLaptopReads) {
    const auto ca = remote(
        "cat .local/share/vorn/ca.cert.pem 2>/dev/null || cat .local/share/tulm/ca.cert.pem");
    ASSERT_TRUE(ca.success) << ca.stderr_text;
    EXPECT_EQ(ca.stdout_text, server->ca_pem());
    EXPECT_NE(ca.stdout_text.find("BEGIN CERTIFICATE"), std::string::npos);
    // One certificate, and a CA's.
    TempDir dir;
    write_text(dir / "ca.pem", ca.stdout_text);
    auto text = host.run_output(
        "openssl", {"x509", "-in", (dir / "ca.pem").string(), "-noout", "-ext", "basicConstraints"},
        std::nullopt);
    ASSERT_TRUE(text && text->success);
    EXPECT_NE(text->stdout_text.find("CA:TRUE"), std::string::npos) << text->stdout_text;

    const auto id = remote("cat /var/lib/vorn/server_id");
    ASSERT_TRUE(id.success);
    EXPECT_EQ(id.stdout_text, server->server_id() + "\n");
    ASSERT_EQ(server->server_id().size(), 32u);
    EXPECT_EQ(server->server_id().find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_TRUE(remote("test -d .config/vorn").success);
    // No rules file: the laptop falls back to its default rules.
    EXPECT_FALSE(remote("cat .config/vorn/sync.json").success);

    EXPECT_EQ(remote("ls -1 Code").stdout_text, "");
    server->make_server_dir("Code/web");
    server->make_server_dir("Code/api");
    EXPECT_EQ(remote("ls -1 Code").stdout_text, "api\nweb\n");
}

}  // namespace
}  // namespace vorn::test
