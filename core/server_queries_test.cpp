/*
 * Feeds canned ssh replies to the two server queries and compares what they make of them, from
 * clean output to a failing command and a host without ssh.
 */
#include "server_queries.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

TEST(ServerQueries, ProjectsKeepTheServersOrder) {
    FakeHost host;
    // " api " and "Web\r" are trimmed and kept, ".cache" and "my project" break the name rule, and
    // the second web stays. Only the name is judged, so notes.txt passes too.
    host.on("ssh", {"vorn", "ls -1 Code"}, ok_output("web\n api \n.cache\nnotes.txt\nmy project\nWeb\r\nweb\n"));
    EXPECT_EQ(*list_projects(host), (std::vector<std::string>{"web", "api", "notes.txt", "Web", "web"}));

    FakeHost empty;
    empty.on_any("ssh", ok_output(""));
    EXPECT_TRUE(list_projects(empty)->empty());

    FakeHost missing;
    missing.on_any("ssh", failed_output("ls: cannot access 'Code': No such file or directory\n", 2));
    EXPECT_EQ(list_projects(missing).error().text(),
              "cannot list the projects: ls: cannot access 'Code': No such file or directory");
}

TEST(ServerQueries, ServerIdIs32HexDigits) {
    const std::string id = "0123456789abcdef0123456789ABCDEF";
    struct Case {
        CommandOutput reply;
        std::optional<std::string> id;
    };
    // The dashed reply is 32 characters long, so only the digit check can refuse it. The failed
    // reply is given the valid id as well, so that only the failure itself can turn it down.
    const std::vector<Case> cases = {
        {ok_output(id + "\n"), id},
        {ok_output(" " + id + " "), id},
        {ok_output(id.substr(1)), std::nullopt},
        {ok_output(id + "0"), std::nullopt},
        {ok_output("0123456789abcdef-123456789abcdef"), std::nullopt},
        {ok_output(""), std::nullopt},
        {failed_output("ssh: connect to host vorn: No route to host", 255, id), std::nullopt},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.on("ssh", {"vorn", "cat /var/lib/vorn/server_id"}, c.reply);
        EXPECT_EQ(read_server_id(host), c.id) << c.reply.stdout_text;
    }
    // Here the run itself yields an error rather than an unsuccessful command, and the answer is
    // the same.
    FakeHost no_ssh;
    EXPECT_EQ(read_server_id(no_ssh), std::nullopt);
}

}  // namespace
}  // namespace vorn::core
