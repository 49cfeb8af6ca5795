// Variables, Git accounts and server queries against a real sshd and the server's own
// command (its stand-in): quoting and standard input must survive the real round trip.

#include <gtest/gtest.h>

#include "fake_host.h"
#include "git_accounts.h"
#include "project_env.h"
#include "server_queries.h"
#include "server_vorn.h"
#include "ssh_server.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// Drives the core calls for variables, Git accounts, the project list and the server id over ssh,
// and compares what reached the server with what the laptop passed in. The tests start an
// SshServer first and let the laptop's key in before the first core call, because those calls log
// in over ssh. Where the server's own command matters, a ServerVorn records arguments and standard
// input of its calls, while the .env file and the values read back show the lasting effect.
// Failures are provoked late in each test, so they cannot disturb the earlier checks.
TEST(ServerServices, VariablesRoundTripThroughTheServersCommand) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    ServerVorn vorn(server);
    let_laptop_in(server);
    server.make_server_dir("Code/web");
    core::SystemHost host;

    // A missing file has to read as an empty list, not as an error: the arrow uses the result
    // without checking it.
    EXPECT_TRUE(core::read_project_env(host, "web")->empty());  // no .env yet
    // Each value breaks under a different mistake: TRICKY if a shell sees it unquoted, SPACES if
    // it is trimmed. BACKSLASH_N holds four characters, a, backslash, n, b, and must not come back
    // with a real line break.
    const std::vector<core::Var> set = {
        {"PLAIN", "value"},  {"TRICKY", "it's \"quoted\" $(id) `id` ; rm -rf ~ # not a comment"},
        {"SPACES", "  x  "}, {"BACKSLASH_N", "a\\nb"},
        {"EMPTY", ""},
    };
    ASSERT_TRUE(core::save_project_env(host, "web", set, {}).ok());
    auto read = core::read_project_env(host, "web");
    ASSERT_TRUE(read.ok()) << read.error().text();
    // Stops here on a wrong count, since the loop indexes the read list by position. The order has
    // to match too.
    ASSERT_EQ(read->size(), set.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
        EXPECT_EQ((*read)[i].key, set[i].key);
        EXPECT_EQ((*read)[i].value, set[i].value);
    }
    const auto calls = vorn.calls();
    // Two reads and one save leave a single recorded call: reading does not go through the
    // recorded command, and an empty removal list sends no unset.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"project", "env", "set", "web", "--stdin"}));
    // "PLAIN=value" is 11 characters, so 12 include the line break that ends the entry.
    EXPECT_EQ(calls[0].input->substr(0, 12), "PLAIN=value\n");

    // With nothing to set, only the unset is sent, with both keys in one call. Five variables less
    // two leaves three.
    ASSERT_TRUE(core::save_project_env(host, "web", {}, {"TRICKY", "EMPTY"}).ok());
    EXPECT_EQ(vorn.calls().back().args,
              (std::vector<std::string>{"project", "env", "unset", "web", "TRICKY", "EMPTY"}));
    EXPECT_EQ(core::read_project_env(host, "web")->size(), 3u);

    // The set goes first, and its failure stops the save before the removal of B. The three calls
    // are the first set, the unset and this failed set.
    auto missing = core::save_project_env(host, "nope", {{"A", "1"}}, {"B"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "vorn: no such project: nope");
    EXPECT_EQ(vorn.calls().size(), 3u);  // the unset never ran

    // A value with a line break is refused on the laptop; the file on the server stays.
    const std::string before = read_text(server.server_home() / "Code/web/.env");
    // Standard input carries one KEY=value per line, so a break inside a value would start a
    // second entry.
    auto refused = core::save_project_env(host, "web", {{"PLAIN", "one\ntwo"}}, {});
    EXPECT_EQ(refused.error().text(), "PLAIN has a line break; put it on one line");
    EXPECT_EQ(read_text(server.server_home() / "Code/web/.env"), before);
}

TEST(ServerServices, GitValuesArriveUnchangedAndTheTokenOnlyOnStandardInput) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    ServerVorn vorn(server);
    let_laptop_in(server);
    core::SystemHost host;

    const std::string name = "it's a b; rm x";
    const std::string git_host = "$(id)\nsecond line";
    // The word TOKEN is the marker that later checks search for in the arguments and in the
    // status.
    const std::string token = "ghp_TOKEN with spaces '\"";
    auto added = core::add_git_account(host, name, git_host, {" acme ", "", "o'b"},
                                       core::TokenCredential{"", token});
    ASSERT_TRUE(added.ok()) << added.error().text();
    auto key_account = core::add_git_account(host, "", "git.example", {}, std::nullopt);
    ASSERT_TRUE(key_account.ok());
    EXPECT_EQ(key_account->rfind("ssh-ed25519 ", 0), 0u);

    const auto calls = vorn.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Two owner pairs arrive from the list of three, and the spaces around acme are trimmed.
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"git", "account", "add", name, "--host", git_host,
                                        "--owner", "acme", "--owner", "o'b", "--token"}));
    // Exact equality: not even a line break may be added after the token.
    EXPECT_EQ(calls[0].input, token);
    EXPECT_EQ(calls[1].args,
              (std::vector<std::string>{"git", "account", "add", "", "--host", "git.example"}));
    // Arguments show up in the process list, so the token must be in none of them.
    for (const auto& c : calls) {
        for (const auto& a : c.args) EXPECT_EQ(a.find("TOKEN"), std::string::npos);
    }

    auto status = core::read_git_status(host);
    ASSERT_TRUE(status.ok()) << status.error().text();
    ASSERT_EQ((*status)["accounts"].size(), 2u);
    EXPECT_EQ((*status)["accounts"][0]["name"], name);
    EXPECT_EQ(status->dump().find("TOKEN"), std::string::npos);
    EXPECT_EQ(*core::read_git_key(host),
              "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIServerDefaultKeyForTests vorn-server");
    EXPECT_EQ(*core::test_git_access(host, "git@host:o/r.git", true),
              "Read and write access to git@host:o/r.git: ok");
    EXPECT_EQ(*core::trust_git_host(host, "git.example", "SHA256:x y"),
              "Trusted git.example (SHA256:x y).");

    EXPECT_EQ(core::remove_git_account(host, "missing").error().text(), "no such account: missing");
    EXPECT_TRUE(core::remove_git_account(host, name).ok());

    vorn.set("git-status-text", "Usage: vorn git status");
    EXPECT_EQ(core::read_git_status(host).error().text(),
              "the server sent an unreadable Git status; update vorn on the server");
    vorn.set("fail-git-key", "the default key is missing");
    EXPECT_EQ(core::read_git_key(host).error().text(), "the default key is missing");
}

TEST(ServerServices, ProjectsAndServerId) {
    VORN_REQUIRE_SSH_SERVER();
    SshServer server;
    let_laptop_in(server);
    // The four folders and the file cover the filter: .cache is hidden and "my project" has a
    // space, and both are left out. The plain file notes.txt stays, as the list goes by name.
    for (const char* dir : {"Code/web", "Code/.cache", "Code/my project", "Code/Api"})
        server.make_server_dir(dir);
    server.write_server_file("Code/notes.txt", "x");
    core::SystemHost host;

    auto projects = core::list_projects(host);
    ASSERT_TRUE(projects.ok()) << projects.error().text();
    std::vector<std::string> sorted = *projects;
    // Sorted by bytes here, so the check does not depend on the order the server lists in; the
    // capital puts Api first.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Api", "notes.txt", "web"}));
    EXPECT_EQ(core::read_server_id(host), server.server_id().substr(0, 32));

    // Without the folder, the server's own ls message has to come through behind the prefix.
    fs::remove_all(server.server_home() / "Code");
    auto gone = core::list_projects(host);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().text().rfind("cannot list the projects: ls: cannot access 'Code'", 0),
              0u)
        << gone.error().text();

    // The same refused login gives no id at all from one call and an error with a reason from the
    // other.
    server.refuse_all();
    EXPECT_EQ(core::read_server_id(host), std::nullopt);
    EXPECT_EQ(core::list_projects(host).error().text().rfind("cannot list the projects: ", 0), 0u);
}

}  // namespace
}  // namespace vorn::test
