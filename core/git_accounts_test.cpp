/*
 * Checks the Git account functions against a FakeHost that answers ssh with scripted output and
 * records the calls made. The cases cover both directions: the exact command text and standard
 * input sent out, and the way output, errors, keys and status JSON are read back. A fresh host is
 * made for each case, so the recorded calls belong to that case alone.
 */
#include "git_accounts.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

TEST(GitAccounts, ServerErrorsLoseOnlyTheirPrefix) {
    struct Case {
        std::string stderr_text;
        std::string message;
    };
    // Trimming comes before the prefix check, and the check needs the colon and one space. So
    // "vorn:x" stays whole, and "vorn:  two spaces" loses six characters and keeps its second
    // space.
    const std::vector<Case> cases = {
        {"vorn: no such account\n", "no such account"},
        {"  vorn: padded  \n", "padded"},
        {"vorn:x", "vorn:x"},
        {"vorn:", "vorn:"},
        {"vorn: ", "vorn:"},  // trimmed first, so the prefix is not whole
        {"vorn:  two spaces", " two spaces"},
        {"", ""},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.on_any("ssh", failed_output(c.stderr_text));
        auto r = remove_git_account(host, "work");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.message) << c.stderr_text;
    }
}

TEST(GitAccounts, CommandLinesQuoteEveryValue) {
    struct Case {
        std::function<Result<std::string>(HostSystem&)> call;
        std::string command;
    };
    // An apostrophe closes the quoted part, is added escaped, and opens a new one, so it's becomes
    // 'it'\''s'. An empty name must still appear as '' or the remote command would receive one
    // argument fewer. The blank owner in the last case yields no --owner at all.
    const std::vector<Case> cases = {
        {[](HostSystem& h) { return remove_git_account(h, "it's"); }, "vorn git account remove 'it'\\''s'"},
        {[](HostSystem& h) { return remove_git_account(h, ""); }, "vorn git account remove ''"},
        {[](HostSystem& h) { return test_git_access(h, "a b; rm x", false); }, "vorn git test 'a b; rm x'"},
        {[](HostSystem& h) { return test_git_access(h, "$(id)", true); }, "vorn git test '$(id)' --write"},
        {[](HostSystem& h) { return trust_git_host(h, "git.example", "SHA256:a'b"); },
         "vorn git trust 'git.example' --fingerprint 'SHA256:a'\\''b'"},
        {[](HostSystem& h) { return add_git_account(h, "main", "github.com", {"", " acme ", "bob"}, std::nullopt); },
         "vorn git account add 'main' --host 'github.com' --owner 'acme' --owner 'bob'"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.on_any("ssh", ok_output(" done \n"));
        auto r = c.call(host);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, "done");
        ASSERT_EQ(host.calls().size(), 1u);
        EXPECT_EQ(host.calls()[0].args, (Args{"vorn", c.command}));
        // Without a credential the input must be absent, not an empty string, since the host
        // treats the two differently.
        EXPECT_EQ(host.calls()[0].input, std::nullopt);
    }
}

TEST(GitAccounts, TheTokenGoesOnStandardInputOnly) {
    FakeHost host;
    host.on_any("ssh", ok_output("added\n"));
    // The outer spaces show that the token is passed on byte for byte, while the user name " me "
    // is trimmed to 'me'.
    const std::string token = " ghp_SECRET value ";
    ASSERT_TRUE(add_git_account(host, "work", "gitlab.com", {}, TokenCredential{" me ", token}).ok());
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].args[1], "vorn git account add 'work' --host 'gitlab.com' --token --user 'me'");
    EXPECT_EQ(host.calls()[0].input, token);
    // Searches the recorded arguments, because a token placed there could be seen in process
    // listings.
    EXPECT_FALSE(host.any_argument_contains("SECRET"));

    // A user name of spaces trims to nothing, so --user is dropped while --token and the input
    // remain.
    FakeHost blank_user;
    blank_user.on_any("ssh", ok_output());
    ASSERT_TRUE(add_git_account(blank_user, "w", "h", {}, TokenCredential{" ", "t"}).ok());
    EXPECT_EQ(blank_user.calls()[0].args[1], "vorn git account add 'w' --host 'h' --token");
}

TEST(GitAccounts, KeyIsTheFirstLine) {
    struct Case {
        std::string out;
        std::string key;
    };
    // The first case needs both cuts, at the line feed and then at the carriage return before it;
    // empty output is an empty key, not an error.
    const std::vector<Case> cases = {
        {"ssh-ed25519 AAAA server\r\nmore text\n", "ssh-ed25519 AAAA server"},
        {"ssh-ed25519 BBBB\n", "ssh-ed25519 BBBB"},
        {"", ""},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.on("ssh", {"vorn", "vorn git key"}, ok_output(c.out));
        EXPECT_EQ(*read_git_key(host), c.key);
    }
}

TEST(GitAccounts, StatusIsAnyJson) {
    FakeHost host;
    host.on("ssh", {"vorn", "vorn git status --json"}, ok_output("[]\n"));
    EXPECT_EQ(*read_git_status(host), nlohmann::ordered_json::array());

    FakeHost object;
    object.on_any("ssh", ok_output(R"({"public_key":"ssh-ed25519 K","accounts":[]})"));
    EXPECT_EQ(read_git_status(object)->dump(), R"({"public_key":"ssh-ed25519 K","accounts":[]})");

    // Plain text, two documents in a row, a cut-off object and empty output must all give the same
    // message.
    for (const char* bad : {"Usage: vorn git ...", "[] []", "{", ""}) {
        FakeHost host2;
        host2.on_any("ssh", ok_output(bad));
        auto r = read_git_status(host2);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().text(), "the server sent an unreadable Git status; update vorn on the server");
    }

    // A failed command keeps the server's own message, because the output is not parsed in that
    // case.
    FakeHost failing;
    failing.on_any("ssh", failed_output("vorn: unknown command git\n"));
    EXPECT_EQ(read_git_status(failing).error().text(), "unknown command git");
}

}  // namespace
}  // namespace vorn::core
