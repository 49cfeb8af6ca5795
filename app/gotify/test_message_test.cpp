// The test message with the real curl against a local HTTP server; a wrapper first on PATH
// records curl's arguments and hands over to /usr/bin/curl.
#include "test_message.h"

#include <gtest/gtest.h>

#include "http_stub.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::app {
namespace {

using test::HttpReply;
using test::HttpStub;

// GoogleTest builds a new fixture for each test, so the calls recorded by standins_ are those of
// one test. host_ is a real SystemHost, which means curl runs as a process of its own.
class GotifyTestMessage : public ::testing::Test {
  protected:
    GotifyTestMessage() : standins_({}) {
        standins_.add_file("curl", test::source_dir() / "app/gotify/testdata/curl_passthrough.py");
    }
    core::Status send(const std::string& server, const std::string& token) {
        Settings s;
        s.server = server;
        s.app_token = token;
        return send_gotify_test(host_, s);
    }
    // A success comes back as the text "(sent)", so a test that expects a refusal fails with a
    // readable mismatch.
    std::string error_of(const std::string& server, const std::string& token) {
        auto r = send(server, token);
        return r ? "(sent)" : r.error().text();
    }

    test::Standins standins_;
    core::SystemHost host_;
};

TEST_F(GotifyTestMessage, PostsTheMessageWithTheTokenOnlyInAHeader) {
    HttpStub stub;
    // The token is AZq7"\Yw. gotify_test_config drops the quote and curl_config_quote doubles the
    // backslash, so standard input carries AZq7\\Yw; curl undoes the escape and the server sees
    // AZq7\Yw.
    const std::string token = "AZq7\"\\Yw";
    // Both trailing slashes are stripped before "/message" is added, while the path before them
    // stays.
    ASSERT_TRUE(send(stub.base() + "/gotify//", token));
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/gotify/message");
    EXPECT_EQ(requests[0].header("X-Gotify-Key"), std::vector<std::string>{"AZq7\\Yw"});
    EXPECT_EQ(requests[0].header("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(
        requests[0].body,
        R"({"message":"Test from the vorn app: Gotify notifications work.","priority":5,"title":"vorn"})");
    const auto calls = standins_.calls_of("curl");
    ASSERT_EQ(calls.size(), 1u);
    // Zq7 is a stretch of the token that neither the dropped quote nor the escaping alters, so a
    // leak into an argument would show in either form.
    for (const auto& arg : calls[0].args) EXPECT_EQ(arg.find("Zq7"), std::string::npos) << arg;
    ASSERT_TRUE(calls[0].input);
    EXPECT_NE(calls[0].input->find("AZq7\\\\Yw"), std::string::npos);
}

TEST_F(GotifyTestMessage, TheAnswerDecides) {
    HttpStub stub;
    const struct {
        int status;
        const char* error;
    } cases[] = {
        {401, "The application token was refused"},
        {403, "The application token was refused"},
        {404, "Gotify answered HTTP 404"},
        {500, "Gotify answered HTTP 500"},
    };
    for (const auto& c : cases) {
        // Curl itself counts a 404 or 500 as a finished transfer, so the verdict has to come from
        // the status code it prints.
        stub.replies({HttpReply{c.status, "{}"}});
        EXPECT_EQ(error_of(stub.base(), "A1"), c.error);
    }
    // With nobody listening, curl prints 000 as the status and its own error on stderr. The
    // message quotes the address as entered, which is why the final slash stays in the expected
    // text.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/";
    const std::string unreachable = error_of(closed, "A1");
    EXPECT_TRUE(unreachable.starts_with("Cannot reach " + closed + ": curl: (7) ")) << unreachable;
}

TEST_F(GotifyTestMessage, TheUsersCurlConfigurationHasNoSay) {
    HttpStub stub;
    test::TempDir home;
    const std::string planted = "header = \"X-Planted: yes\"\nproto-default = ftp\n";
    // The same file is planted in both folders, so the result doesn't hang on which one curl would
    // search first.
    test::write_text(home / ".curlrc", planted);
    test::write_text(home / "config/.curlrc", planted);
    test::ScopedEnv at_home("HOME", home.path().c_str());
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (home / "config").c_str());
    ASSERT_TRUE(send(stub.base(), "A1"));
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].header("X-Planted").empty());
    const auto calls = standins_.calls_of("curl");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_GE(calls[0].args.size(), 3u);
    // The positions are pinned because -q works only as the first argument. The "=" in the
    // protocol list replaces curl's default set instead of adding to it.
    EXPECT_EQ(calls[0].args[0], "-q");
    EXPECT_EQ(calls[0].args[1], "--proto");
    EXPECT_EQ(calls[0].args[2], "=http,https");
}

TEST_F(GotifyTestMessage, NothingStartsWithoutAnAddressAndAToken) {
    const std::string needs = "The test needs the server address and an application token";
    // With an empty PATH, a check that let its input through would end in "cannot run curl", so
    // each expected text below also shows that the refusal came before the run.
    test::ScopedEnv no_path("PATH", "");
    EXPECT_EQ(error_of("http://127.0.0.1:1", ""), needs);
    EXPECT_EQ(error_of("", "A1"), needs);
    EXPECT_EQ(error_of("http://127.0.0.1:1", "A1\nurl = http://elsewhere"),
              "the application token is not valid");
    EXPECT_EQ(error_of("http://127.0.0.1:1", "A\x01"), "the application token is not valid");
    // Only the two web protocols, never guessed from a bare host name.
    for (const char* server : {"127.0.0.1:1", "ftp://127.0.0.1:1", "HTTPS://127.0.0.1:1",
                               "file:///etc/passwd", " http://127.0.0.1:1", "-K/etc/passwd"})
        EXPECT_EQ(error_of(server, "A1"), "The server address must start with https:// or http://")
            << server;
    EXPECT_TRUE(standins_.calls_of("curl").empty());
    // Valid input passes each check and gets as far as starting curl.
    EXPECT_EQ(error_of("http://127.0.0.1:1", "A1"),
              "cannot run curl: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorn::app
