// The cloud API client with the real curl against a scripted HTTP server on 127.0.0.1.
#include "cloud_api.h"

#include <gtest/gtest.h>

#include "app_token.h"
#include "http_stub.h"
#include "settings.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::HttpReply;

const std::string service = settings::service_host;
const std::string token = std::string(settings::app_token_prefix) + "Wire-t0ken.7";

// Points the client at a local stub through an environment variable, with a config folder of its
// own for each test. base is declared after stub, so it is destroyed first and the variable is
// restored while the stub still exists.
class CloudApiWire : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty name means this build cannot redirect the client, so the test is skipped before
        // any request could go to the real service.
        if (!settings::api_base_override_env[0]) GTEST_SKIP() << "built without the test override";
        base =
            std::make_unique<test::ScopedEnv>(settings::api_base_override_env, stub.base().c_str());
    }
    // A failed ASSERT leaves only this helper, and the test body goes on. The tests pass the same
    // Os and config folder as here, so that the stored token is the one looked up.
    void sign_in() { ASSERT_TRUE(store_app_token(host, Os::Windows, config, token)); }

    test::HttpStub stub;
    std::unique_ptr<test::ScopedEnv> base;
    test::TempDir dir;
    fs::path config = dir / "config";
    SystemHost host;
};

TEST_F(CloudApiWire, MethodPathHeadersAndBodyArriveAsSent) {
    sign_in();
    // Quotes, a backslash, a line feed, a tab and non-ASCII letters: characters that are easily
    // changed on the way through JSON and curl's config text.
    const Json rules = {{"ignores", {"node_modules", "a \"b\" \\c"}},
                        {"note", "line one\nline two\ttab \xC3\xA9 \xE2\x82\xAC"},
                        {"n", 1}};
    stub.replies({{200, "{\"saved\":true}"}});
    auto r = put_sync_rules(host, Os::Windows, config, 42, rules);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (Json{{"saved", true}}));

    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& q = requests[0];
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.target, "/api/v1/app/servers/42/sync");
    // The stub returns every value of a header, so comparing with a list of one also catches a
    // header sent twice.
    EXPECT_EQ(q.header("Accept"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(q.header("Authorization"), std::vector<std::string>{"Bearer " + token});
    EXPECT_EQ(q.header("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(q.body, rules.dump());
}

// Signs in first, so a missing Authorization header shows that this request leaves the token out,
// not that there was none to send.
TEST_F(CloudApiWire, ADeviceSignInSendsNoTokenAndReadsTheReply) {
    sign_in();
    // The reply is JSON broken over two lines, and members on both sides of the line feed are
    // checked.
    stub.replies({{200, R"({"device_code":"dev-1","user_code":"WXYZ-9876",)"
                        "\n"
                        R"("verification_url":"https://example.invalid/device","interval":5})"}});
    auto start = start_device_sign_in(host, "laptop \"one\"");
    ASSERT_TRUE(start) << start.error().text();
    EXPECT_EQ(start->user_code, "WXYZ-9876");
    EXPECT_EQ(start->verification_url, "https://example.invalid/device");
    EXPECT_EQ(start->interval, 5u);
    const auto q = stub.requests().at(0);
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/api/v1/app/device");
    EXPECT_TRUE(q.header("Authorization").empty());
    EXPECT_EQ(q.body, R"({"name":"laptop \"one\""})");
}

// Starts signed out and takes three replies in turn: 202 is still pending, 200 brings the token,
// and the third answers the list. The token in the third request can only have come from the
// second poll.
TEST_F(CloudApiWire, APollStoresTheTokenThenAuthorizedRequestsCarryIt) {
    stub.replies(
        {{202, "{}"}, {200, "{\"token\":\"" + token + "\"}"}, {200, "{\"servers\":[{\"id\":1}]}"}});
    auto first = poll_app_token(host, Os::Windows, config, "dev-1");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, SignInPoll::Pending);
    auto second = poll_app_token(host, Os::Windows, config, "dev-1");
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*second, SignInPoll::Approved);
    auto servers = list_servers(host, Os::Windows, config);
    ASSERT_TRUE(servers) << servers.error().text();

    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].body, R"({"device_code":"dev-1"})");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/api/v1/app/servers");
    EXPECT_EQ(requests[2].header("Authorization"), std::vector<std::string>{"Bearer " + token});
    // A request without a body carries no Content-Type either.
    EXPECT_TRUE(requests[2].header("Content-Type").empty());
    EXPECT_TRUE(requests[2].body.empty());
}

TEST_F(CloudApiWire, TheTokenAndBodyNeverReachCurlsArguments) {
    sign_in();
    // A wrapper that records curl's arguments, then runs the real one.
    test::Standins standins({});
    const fs::path args_log = dir / "curl-args";
    // The wrapper names the real curl by its full path, because the bare name would find the
    // wrapper again. Each argument gets a line of its own.
    standins.add_script("curl", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + args_log.string() +
                                    "'\nexec /usr/bin/curl \"$@\"\n");
    stub.replies({{200, "{\"status\":\"installed\"}"}});
    auto r = upload_ssh_key(host, Os::Windows, config, 3, "ssh-ed25519 AAAAsecretish me@laptop");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "installed");
    // Exactly two arguments from exactly one run, since the log is appended to. The "-" makes curl
    // read its config from standard input, which is how the token checked below gets to it.
    EXPECT_EQ(test::read_text(args_log), "--config\n-\n");
    EXPECT_EQ(stub.requests().at(0).header("Authorization"),
              std::vector<std::string>{"Bearer " + token});
}

// A 401 ends the sign-in: the service's own "expired" gives way to a fixed text, and the token is
// gone both from disk and from lookup.
TEST_F(CloudApiWire, A401ForgetsTheStoredToken) {
    sign_in();
    stub.replies({{401, "{\"message\":\"expired\"}"}});
    auto r = list_servers(host, Os::Windows, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "signed out; sign in again");
    EXPECT_FALSE(fs::exists(config / "app-token"));
    EXPECT_EQ(lookup_app_token(host, Os::Windows, config), std::nullopt);
}

TEST_F(CloudApiWire, ServiceMessagesAndOtherRepliesBecomeTheirTexts) {
    sign_in();
    // A message in the body is used as it is; without one, the error is made of the service name
    // and the status, as in "answered HTTP 502" for an HTML page. An empty error marks a case that
    // must succeed. None of the replies is a 401, so one sign-in lasts for all four.
    const struct {
        HttpReply reply;
        std::string error;
    } cases[] = {
        {{403, "{\"message\":\"This server belongs to another account\"}"},
         "This server belongs to another account"},
        {{500, "{}"}, service + " answered HTTP 500"},
        {{502, "<html><body>Bad gateway</body></html>\n", "text/html"},
         service + " answered HTTP 502"},
        {{200, "not json"}, ""},  // a 200 is the body, null when it is not JSON
    };
    for (const auto& c : cases) {
        stub.replies({c.reply});
        auto r = list_servers(host, Os::Windows, config);
        if (c.error.empty()) {
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->is_null());
        } else {
            ASSERT_FALSE(r) << c.reply.body;
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST_F(CloudApiWire, AReplyBodyWithLineFeedsStaysWhole) {
    // The line feeds between members are plain formatting, while the escaped one inside "a" has to
    // become a real line feed in the value. The body also ends in a line feed, and the status must
    // still be read correctly.
    stub.replies({{200, "{\n  \"a\": \"x\\ny\",\n  \"b\": [1,\n2]\n}\n"}});
    auto r = api_request(host, "GET", "/api/v1/app/servers", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, (Json{{"a", "x\ny"}, {"b", {1, 2}}}));
}

TEST_F(CloudApiWire, ARefusedConnectionCannotReachTheService) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
    // Overrides the fixture's variable for this test only. It is a local, so it is undone before
    // the fixture's own override is.
    test::ScopedEnv elsewhere(settings::api_base_override_env, closed.c_str());
    auto r = start_device_sign_in(host, "laptop");
    ASSERT_FALSE(r);
    // 7 is curl's exit code for a failed connection. The text names the overridden address, not
    // the usual service.
    EXPECT_TRUE(r.error().text().starts_with("cannot reach " + closed + ": curl: (7) "))
        << r.error().text();
}

}  // namespace
}  // namespace vorn::core
