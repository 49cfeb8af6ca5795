/*
 * Exercises the .env parser, the two name checks and the remote read and save against a scripted
 * host in place of a real ssh. A test registers the exact argument list it expects together with a
 * canned reply, runs the function, then compares the result, the error text or the recorded calls.
 * The refusal cases also demand an empty call list, since a check made after the first command
 * would come too late.
 */
#include "project_env.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;
using Vars = std::vector<std::pair<std::string, std::string>>;

// Var declares no equality in its header, so comparisons go through standard pairs, which compare
// member by member and keep the order.
Vars pairs(const std::vector<Var>& vars) {
    Vars out;
    for (const Var& v : vars) out.emplace_back(v.key, v.value);
    return out;
}

// The rules differ at the edges: a digit may start a folder name but not a variable name, '_' the
// other way round, and '-' is good only in folder names.
TEST(ProjectEnv, NameRules) {
    for (const char* ok : {"web", "my.app-2", "9lives", "a_b", "A"}) EXPECT_TRUE(is_project_folder_name(ok)) << ok;
    for (const char* bad : {"", ".hidden", "-x", "_x", "a/b", "a b", "a;b", "caf\xC3\xA9", "a'b"}) {
        EXPECT_FALSE(is_project_folder_name(bad)) << bad;
    }
    for (const char* ok : {"FOO", "_X", "A.B", "a1", "x."}) EXPECT_TRUE(is_env_var_name(ok)) << ok;
    for (const char* bad : {"", "1FOO", "A-B", ".A", "A B", "\xC3\x84"}) EXPECT_FALSE(is_env_var_name(bad)) << bad;
}

TEST(ProjectEnv, ParsesEnvFiles) {
    struct Case {
        std::string file;
        Vars vars;
    };
    // A note starts at the first '#' after a space, so "a # b # c" gives a, while bar#note and a
    // tab before '#' stay whole. Quotes go only when they enclose all that follows the '=': "bar"
    // # note loses its note but keeps its quotes. Only double quotes turn \n into a line break.
    const std::vector<Case> cases = {
        {"FOO=bar", {{"FOO", "bar"}}},
        {"  export FOO = bar  ", {{"FOO", "bar"}}},
        {"export  FOO=1", {}},
        {"# FOO=1\n=x\n1FOO=x\nA-B=1\nno equals sign\n\n", {}},
        {"A.B=1\n_X=1\n", {{"A.B", "1"}, {"_X", "1"}}},
        {"FOO=bar # note", {{"FOO", "bar"}}},
        {"FOO=bar#note", {{"FOO", "bar#note"}}},
        {"FOO= # note", {{"FOO", "# note"}}},
        {"FOO=a # b # c", {{"FOO", "a"}}},
        {"FOO=\"a\\nb\"", {{"FOO", "a\nb"}}},
        {"FOO=\"a\\\"b\\\\c\\x\"", {{"FOO", "a\"b\\cx"}}},
        {"FOO=\"ends\\\"", {{"FOO", "ends\\"}}},
        {"FOO='a # b'", {{"FOO", "a # b"}}},
        {"FOO='a\\nb'", {{"FOO", "a\\nb"}}},
        {"FOO=\nB=''\nC=\"\"", {{"FOO", ""}, {"B", ""}, {"C", ""}}},
        {"FOO=\"bar\" # note", {{"FOO", "\"bar\""}}},
        {"FOO=\"", {{"FOO", "\""}}},
        {"A=1\nB=2\nA=3", {{"A", "3"}, {"B", "2"}}},
        {"A=1\r\nB=2\r\nA=3\r\n", {{"A", "3"}, {"B", "2"}}},
        {"A=x\ry\n", {{"A", "x\ry"}}},
        {"A=\xC2\xA0v\xE3\x80\x80\n", {{"A", "v"}}},
        {"B=\"x=#y\"", {{"B", "x=#y"}}},
        {"C=a\t#b", {{"C", "a\t#b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pairs(parse_env_file(c.file)), c.vars) << c.file;
}

TEST(ProjectEnv, ReadRunsOneCatOverSsh) {
    FakeHost host;
    // With "|| true" a missing .env still ends in success and reads as empty text, so a failed run
    // points to ssh itself.
    host.on("ssh", {"vorn", "cat Code/my.app-2/.env 2>/dev/null || true"}, ok_output("A=1\nB='x y'\n"));
    auto vars = read_project_env(host, "my.app-2");
    ASSERT_TRUE(vars.ok());
    EXPECT_EQ(pairs(*vars), (Vars{{"A", "1"}, {"B", "x y"}}));

    FakeHost down;
    down.on_any("ssh", failed_output("  ssh: connect to host vorn port 22: Connection refused\n", 255));
    auto err = read_project_env(down, "web");
    ASSERT_FALSE(err.ok());
    // The spaces and line break around ssh's own message are trimmed before it joins the error.
    EXPECT_EQ(err.error().text(), "cannot read web/.env: ssh: connect to host vorn port 22: Connection refused");

    FakeHost missing;  // no ssh at all
    EXPECT_EQ(read_project_env(missing, "web").error().text(), "cannot read web/.env: ssh: not found");
}

// The name stands unquoted in the remote command, so "x;rm -rf ~" would run as a second command if
// either function let it through.
TEST(ProjectEnv, RefusedNamesRunNothing) {
    for (const char* project : {".hidden", "a/b", "", "x;rm -rf ~"}) {
        FakeHost host;
        EXPECT_EQ(read_project_env(host, project).error().text(), std::string(project) + " is not a project folder");
        EXPECT_EQ(save_project_env(host, project, {{"A", "1"}}, {}).error().text(),
                  std::string(project) + " is not a project folder");
        EXPECT_TRUE(host.calls().empty());
    }
}

TEST(ProjectEnv, SaveChecksEverythingFirst) {
    struct Case {
        std::vector<Var> set;
        std::vector<std::string> unset;
        std::string error;
    };
    // The first case has two faults, and the name must win although it sits in the later list. The
    // last shows that a good name does not end the search.
    const std::vector<Case> cases = {
        // Names are looked at before values.
        {{{"A", "x\ny"}}, {"1B"}, "1B is not a valid variable name"},
        {{{"A-B", "1"}}, {}, "A-B is not a valid variable name"},
        {{{"A", "1"}, {"B", "two\nlines"}}, {}, "B has a line break; put it on one line"},
        {{}, {"OK", "bad name"}, "bad name is not a valid variable name"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        auto r = save_project_env(host, "web", c.set, c.unset);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_TRUE(host.calls().empty());
    }
}

TEST(ProjectEnv, SaveSendsValuesOnStandardInputOnly) {
    FakeHost host;
    host.on("ssh", {"vorn", "vorn project env set web --stdin"}, ok_output());
    host.on("ssh", {"vorn", "vorn project env unset web A B"}, ok_output());
    // Outer spaces, shell syntax and a carriage return must all arrive byte for byte; only a line
    // feed would split the KEY=value line.
    const std::string secret = "  s3cr3t; $(rm -rf ~) 'x'\r  ";
    ASSERT_TRUE(save_project_env(host, "web", {{"A", secret}, {"C", ""}, {"A", "again"}}, {"A", "B"}).ok());
    const auto calls = host.calls_of("ssh");
    ASSERT_EQ(calls.size(), 2u);
    // Repeated keys are sent as given, in order, and an empty value still gets its line.
    EXPECT_EQ(calls[0].input, "A=" + secret + "\nC=\nA=again\n");
    EXPECT_EQ(calls[1].args, (Args{"vorn", "vorn project env unset web A B"}));
    EXPECT_EQ(calls[1].input, std::nullopt);
    // Command arguments can be seen in a process listing, which is why the value may travel on
    // standard input only.
    EXPECT_FALSE(host.any_argument_contains("s3cr3t"));

    FakeHost nothing;
    EXPECT_TRUE(save_project_env(nothing, "web", {}, {}).ok());
    EXPECT_TRUE(nothing.calls().empty());
}

TEST(ProjectEnv, AFailedSetSkipsTheUnset) {
    FakeHost host;
    host.on("ssh", {"vorn", "vorn project env set web --stdin"}, failed_output("vorn: no such project\n"));
    auto r = save_project_env(host, "web", {{"A", "1"}}, {"B"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "vorn: no such project");  // shown as the server wrote it
    EXPECT_EQ(host.calls().size(), 1u);

    // With nothing to set, the unset is the first call. A command that fails without a word is
    // still a failure, with an empty text.
    FakeHost unset_fails;
    unset_fails.on("ssh", {"vorn", "vorn project env unset web B"}, failed_output("", 1));
    auto empty = save_project_env(unset_fails, "web", {}, {"B"});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().text(), "");
}

}  // namespace
}  // namespace vorn::core
