// The real app set up from signed out against a real sshd: this test builds the server's
// machine, runs window/real_server.test.mjs (the app under WebKitWebDriver, in a display and
// session bus of its own) inside that machine's namespaces so that 127.0.0.2 reaches sshd,
// and then checks what reached the server and what the laptop kept.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "folders.h"
#include "laptop_config.h"
#include "project_env.h"
#include "server_vorn.h"
#include "ssh_server.h"
#include "standins.h"
#include "sync_json.h"
#include "system_host.h"
#include "temp_dir.h"

extern char** environ;

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

std::string missing_programs() {
    std::string missing;
    for (const char* p :
         {"/usr/bin/xvfb-run", "/usr/bin/dbus-run-session", "/usr/bin/WebKitWebDriver"})
        if (!fs::exists(p)) missing += std::string(missing.empty() ? "" : ", ") + p;
    return missing.empty() ? "" : "missing " + missing;
}

// Runs the program with this process's environment and output; its exit status, or -1.
int run_inherited(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WindowServer, SetUpFromSignedOutThenSitesSyncAndEnvOverRealSsh) {
    VORN_REQUIRE_SSH_SERVER();
    VORN_REQUIRE_PART(missing_programs());
    const char* node = std::getenv("VORN_NODE");
    ASSERT_TRUE(node && *node) << "VORN_NODE names the node program";

    SshServer server;
    ServerVorn server_vorn(server);
    Standins standins({"tailscale", "mutagen", "pkexec", "secret-tool"});
    server.use_tailscale(standins);
    // Trusting the CA and routing DNS change this machine: record the elevated script only.
    standins.set("pkexec-mode", "record");

    // The server's two projects, one with an .env, and the rules it publishes for them.
    server.make_server_dir("Code/shop");
    server.write_server_file("Code/blog/.env", "GREETING=hello\n");
    core::SyncSpec published{0, true, {"vendor"}, {}, {"blog", "shop"}};
    server.write_server_file(".config/vorn/sync.json", core::save_sync_spec(published));

    const fs::path home = server.laptop_home();
    ScopedEnv e2e_home("VORN_E2E_HOME", home.c_str());
    ScopedEnv e2e_server("VORN_E2E_SERVER_HOME", server.server_home().c_str());
    ScopedEnv e2e_id("VORN_E2E_SERVER_ID", server.server_id().c_str());
    // The outer limit ends the display and browser processes should the script hang.
    const int status = run_inherited(
        {"timeout", "-k", "10", "420", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
         "dbus-run-session", "--", node, "--test", "--test-reporter=spec",
         (source_dir() / "tests/pages/window/real_server.test.mjs").string()});
    ASSERT_EQ(status, 0) << "the window script failed (its output is above)";

    // The laptop is connected to the server the tailnet named, with the wizard's folder.
    auto laptop = core::load_laptop_config(home);
    ASSERT_TRUE(laptop.ok());
    EXPECT_EQ(laptop->address, server.address());
    EXPECT_EQ(laptop->code_dir, home / "Code");
    EXPECT_EQ(read_text(core::config_dir(home) / "ca.pem"), server.ca_pem());
    // One elevated script, recorded and not run, trusts the CA the laptop fetched.
    const auto elevated = standins.calls_of("pkexec");
    ASSERT_EQ(elevated.size(), 1u);
    EXPECT_NE(elevated[0].args.at(2).find((core::config_dir(home) / "ca.pem").string()),
              std::string::npos)
        << elevated[0].args.at(2);

    // The saved form reached the server's rules, and the laptop applied exactly those.
    auto rules = core::parse_sync_spec(read_text(server.server_home() / ".config/vorn/sync.json"));
    ASSERT_TRUE(rules.spec) << rules.error;
    EXPECT_EQ(rules.spec->version, 1u);
    EXPECT_EQ(rules.spec->projects, std::vector<std::string>{"blog"});
    EXPECT_EQ(rules.spec->server_only, std::vector<std::string>{"shop"});
    EXPECT_EQ(rules.spec->ignores, std::vector<std::string>{"vendor"});
    auto applied = core::load_applied_sync_spec(core::config_dir(home));
    ASSERT_TRUE(applied);
    EXPECT_EQ(core::save_sync_spec(*applied), core::save_sync_spec(*rules.spec));

    // The Env edit reached the server's `vorn`, and reads back over ssh as the user typed it.
    bool env_set = false;
    for (const auto& call : server_vorn.calls())
        env_set = env_set ||
                  call.args == std::vector<std::string>{"project", "env", "set", "blog", "--stdin"};
    EXPECT_TRUE(env_set);
    core::SystemHost host;
    auto vars = core::read_project_env(host, "blog");
    ASSERT_TRUE(vars.ok()) << vars.error().text();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& v : *vars) got.emplace_back(v.key, v.value);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"GREETING", "hello again"}, {"API_URL", "https://api.example/v1?a=1&b='$(id)'"}};
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vorn::test
