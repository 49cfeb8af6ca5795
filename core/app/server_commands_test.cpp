/*
 * Runs the reply bodies, and some core functions beside them, against a FakeHost that is told what
 * a command prints. The tests then compare the reply's JSON or error text, or the command line and
 * input the host recorded.
 */
#include "server_commands.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "git_accounts.h"
#include "server_queries.h"

namespace vorn::core::app {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

TEST(ServerCommands, VarJsonForms) {
    EXPECT_EQ(var_to_json({"A", "1"}).dump(), R"({"key":"A","value":"1"})");
    struct Case {
        const char* json;
        std::string result;  // "k=v", or the reader's error
    };
    // The columns show where reading stopped: in the duplicate case the closing quote of the
    // second "key" is character 16, and in {"key":"k"} the missing field is noticed at the closing
    // brace, character 11.
    const std::vector<Case> cases = {
        {R"({"key":"k","value":"v","extra":[1]})", "k=v"},
        {R"({"value":"v","key":"k"})", "k=v"},
        {R"(["k","v"])", "k=v"},
        {R"(["k"])", "invalid length 1, expected struct Var with 2 elements at line 1 column 5"},
        {R"({"key":"k","key":"j","value":"v"})", "duplicate field `key` at line 1 column 16"},
        {R"({"key":"k"})", "missing field `value` at line 1 column 11"},
        {R"({"key":"k","value":2})",
         "invalid type: integer `2`, expected a string at line 1 column 20"},
    };
    for (const auto& c : cases) {
        auto var = parse_json_as<Var>(c.json);
        EXPECT_EQ(var ? var->key + "=" + var->value : var.error().text(), c.result) << c.json;
    }
}

TEST(ServerCommands, RepliesAndErrors) {
    FakeHost host;
    host.on("ssh", {"vorn", "cat Code/web/.env 2>/dev/null || true"}, ok_output("A=1\n"));
    EXPECT_EQ(env_read(host, "web")->dump(), R"([{"key":"A","value":"1"}])");
    EXPECT_EQ(env_read(host, "a/b").error().text(), "a/b is not a project folder");
    EXPECT_TRUE(save_project_env(host, "web", {}, {}).ok());

    host.on("ssh", {"vorn", "ls -1 Code"}, ok_output("web\napi\n"));
    EXPECT_EQ(Json(*list_projects(host)).dump(), R"(["web","api"])");
    host.on("ssh", {"vorn", "vorn git key"}, ok_output("ssh-ed25519 K\n"));
    EXPECT_EQ(*read_git_key(host), "ssh-ed25519 K");
    host.on("ssh", {"vorn", "vorn git test 'u' --write"}, failed_output("vorn: no access\n"));
    // The tool's "vorn: " prefix and the line end are gone from the error text.
    EXPECT_EQ(test_git_access(host, "u", true).error().text(), "no access");
}

TEST(ServerCommands, ABlankTokenIsNoToken) {
    FakeHost host;
    host.on_any("ssh", ok_output("ssh-ed25519 NEW\n"));
    // The user "me" goes with the blank token: the command checked next names neither.
    EXPECT_EQ(*git_add_account(host, "n", "h", {}, "   ", "me"), "ssh-ed25519 NEW");
    EXPECT_EQ(host.calls()[0].args[1], "vorn git account add 'n' --host 'h'");
    EXPECT_EQ(host.calls()[0].input, std::nullopt);

    (void)git_add_account(host, "n", "h", {}, "tok", std::nullopt);
    // Only the bare --token flag is on the command line; the token travels as input, so the
    // arguments never show it.
    EXPECT_EQ(host.calls()[1].args[1], "vorn git account add 'n' --host 'h' --token");
    EXPECT_EQ(host.calls()[1].input, "tok");
}

}  // namespace
}  // namespace vorn::core::app
