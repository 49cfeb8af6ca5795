/*
 * Runs the cloud client against a FakeHost that plays curl: a test scripts what curl prints, makes
 * a call, then checks the result and the configuration that was handed over on standard input. The
 * fixture gives each test its own config directory, where sign_in puts a token. Table tests mostly
 * make a new FakeHost for each row but share that directory, so a token stored or forgotten in one
 * row would show in the next.
 */
#include "cloud_api.h"

#include <gtest/gtest.h>

#include "app_token.h"
#include "fake_host.h"
#include "settings.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

const std::string service = settings::service_host;
// Uses the configured prefix, so that store_app_token accepts it; sign_in asserts that it does.
const std::string token = std::string(settings::app_token_prefix) + "Unit-t0ken";
// Has to equal the arguments api_request passes, as the scripted answers are registered under
// them.
const Args curl_args = {"--config", "-"};

// Every test here speaks to the built-in address unless it says otherwise.
class CloudApi : public ::testing::Test {
  protected:
    // Removes any override set in the developer's own environment for the length of each test. The
    // guard needs some name, so a build without an override variable gives it an unused one.
    test::ScopedEnv no_override{settings::api_base_override_env[0] ? settings::api_base_override_env
                                                                   : "VORN_UNUSED_OVERRIDE",
                                nullptr};
    // Declared before config, which is built from it.
    test::TempDir dir;
    fs::path config = dir / "config";
    FakeHost host;

    // An ASSERT in a helper leaves only the helper; the test itself would carry on without a
    // token.
    void sign_in() { ASSERT_TRUE(store_app_token(host, Os::Windows, config, token)); }
    // The output must end the way curl's does, with a line feed and the status, as in "{}\n200".
    void answer(const std::string& output) { host.on("curl", curl_args, ok_output(output)); }
};

TEST_F(CloudApi, TheConfigurationHoldsTheLinesInCurlsOrder) {
    // Each character that needs escaping is escaped twice, first by JSON and then for curl. A
    // quote becomes \" and then \\\", a backslash ends as four, and the line feed becomes \n and
    // then \\n, so no real line break reaches the configuration. The two bytes of é pass through
    // unchanged.
    const Json body = {{"name", "a \"quoted\" \\ name\n\xC3\xA9"}};
    auto full = api_request_config("PUT", "/api/v1/app/servers/7/sync", token, body);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, "url = \"https://" + service +
                         "/api/v1/app/servers/7/sync\"\n"
                         "request = PUT\n"
                         "silent\n"
                         "show-error\n"
                         "max-time = 30\n"
                         "header = \"Accept: application/json\"\n"
                         "write-out = \"\\n%{http_code}\"\n"
                         "header = \"Authorization: Bearer " +
                         token +
                         "\"\n"
                         "header = \"Content-Type: application/json\"\n"
                         "data-binary = \"{\\\"name\\\":\\\"a \\\\\\\"quoted\\\\\\\" \\\\\\\\ "
                         "name\\\\n\xC3\xA9\\\"}\"\n");
    // Without a token and a body, their three lines are left out and the rest stays the same.
    auto bare = api_request_config("GET", "/api/v1/app/servers", std::nullopt, std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, "url = \"https://" + service +
                         "/api/v1/app/servers\"\n"
                         "request = GET\n"
                         "silent\n"
                         "show-error\n"
                         "max-time = 30\n"
                         "header = \"Accept: application/json\"\n"
                         "write-out = \"\\n%{http_code}\"\n");
}

// Goes through the variable's three states: not set, set but empty, and set. Only api_base is
// called, so nothing needs to listen at the address.
TEST_F(CloudApi, TheBaseAddressIsReplacedOnlyThroughTheTestVariable) {
    if (!settings::api_base_override_env[0]) GTEST_SKIP() << "built without the test override";
    EXPECT_EQ(api_base(), "https://" + service);
    {
        test::ScopedEnv empty(settings::api_base_override_env, "");
        EXPECT_EQ(api_base(), "https://" + service);
    }
    test::ScopedEnv set(settings::api_base_override_env, "http://127.0.0.1:9");
    EXPECT_EQ(api_base(), "http://127.0.0.1:9");
}

TEST_F(CloudApi, ALineBreakInAnyValueStopsTheRequestBeforeCurl) {
    // The first value would add an option line of its own to the configuration; the second shows
    // that a lone carriage return counts as a line break too.
    for (const std::string& bad : {token + "\nupload-file = /etc/passwd", token + "\r"}) {
        auto r = api_request(host, "GET", "/api/v1/app/servers", bad, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  "cannot send a request to " + service + ": a value holds a line break");
    }
    EXPECT_FALSE(api_request(host, "GET", "/x\ny", std::nullopt, std::nullopt));
    // The refusal has to come before the run: a curl call that merely failed would still be
    // recorded here.
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(CloudApi, TheReplyIsSplitAtTheLastLineFeed) {
    // The rows with status 0 still expect their body, because the two halves are read
    // independently. 65535 is the highest status that fits; "2OO" is spelled with letters.
    const struct {
        std::string output;
        std::uint16_t status;
        // The library makes an object from a brace list only when each element is a pair that
        // starts with a string, so Json{1} is the array [1] and Json{{"a", 1}} an object.
        Json body;
    } cases[] = {
        {"{\"a\":1}\n200", 200, Json{{"a", 1}}},
        {"{\"a\":\n\"x\\ny\"\n}\n201", 201, Json{{"a", "x\ny"}}},  // line feeds in the body stay
        {"[1]\n+200", 200, Json{1}},
        {"{}\n 404 \r", 404, Json::object()},
        {"{}\n65535", 65535, Json::object()},
        {"{}\n65536", 0, Json::object()},
        {"{}\n-1", 0, Json::object()},
        {"{}\n2OO", 0, Json::object()},
        {"{}\n+", 0, Json::object()},
        {"{}\n", 0, Json::object()},
        {"200", 200, nullptr},  // no line feed: all of it is the status
        {"", 0, nullptr},
        {"<html>Bad gateway</html>\n502", 502, nullptr},
        {"{} \n\t\n200", 200, Json::object()},  // white space after the document is allowed
        {"{} x\n200", 200, nullptr},            // anything else is not
        {std::string(200, '[') + std::string(200, ']') + "\n200", 200, nullptr},  // too deep
    };
    for (const auto& c : cases) {
        const ApiReply r = parse_api_reply(c.output);
        EXPECT_EQ(r.status, c.status) << c.output;
        EXPECT_EQ(r.body, c.body) << c.output;
    }
}

TEST_F(CloudApi, ErrorTextsComeFromTheServiceOrNameTheStatus) {
    // An empty message is still the service's own and is returned as it is; only a missing or
    // non-string one gives way to the status.
    const struct {
        Json body;
        std::uint16_t status;
        std::string expected;
    } cases[] = {
        {Json::object(), 500, service + " answered HTTP 500"},
        {nullptr, 502, service + " answered HTTP 502"},
        {Json{{"message", "Server limit reached"}}, 403, "Server limit reached"},
        {Json{{"message", ""}}, 400, ""},
        {Json{{"message", 42}}, 400, service + " answered HTTP 400"},
        {Json{"message", "x"}, 400, service + " answered HTTP 400"},  // an array, not an object
    };
    for (const auto& c : cases) EXPECT_EQ(api_error_text(c.body, c.status), c.expected) << c.body;
}

TEST_F(CloudApi, CurlThatCannotReachTheServiceNamesTheBaseAddress) {
    // The blanks around curl's text are trimmed in the message. The "\n000" it printed plays no
    // part, as a failed run is never parsed.
    host.on("curl", curl_args,
            failed_output("  curl: (6) Could not resolve host: x\n", 6, "\n000"));
    auto r = api_request(host, "GET", "/api/v1/app/servers", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "cannot reach https://" + service + ": curl: (6) Could not resolve host: x");

    // A host with no scripted answer behaves as if curl were not installed, and that reads like
    // any other failed run.
    FakeHost no_curl;  // not installed
    r = api_request(no_curl, "GET", "/", std::nullopt, std::nullopt);
    EXPECT_EQ(r.error().text(), "cannot reach https://" + service + ": curl: not found");

    // Here the host itself returns an error, not a failed run, so its code must arrive untouched
    // and without the "cannot reach" wording.
    FakeHost broken;
    broken.on_any("curl",
                  [](const test::Call&) -> Result<CommandOutput> { return CoreError::os(EACCES); });
    r = api_request(broken, "GET", "/", std::nullopt, std::nullopt);
    EXPECT_EQ(r.error().code(), EACCES);
}

// The config directory is new and holds no token, so the call must end before curl is run.
TEST_F(CloudApi, AuthorizedRequestsNeedAStoredToken) {
    auto r = list_servers(host, Os::Windows, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "not signed in");
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(CloudApi, AuthorizedRequestsTakeOnly200AsSuccess) {
    sign_in();
    // Even 201 and 204 are errors. With no output at all the status is read as 0, and the message
    // says so.
    const struct {
        std::string output;
        std::string error;  // empty: success
    } cases[] = {
        {"{\"servers\":[]}\n200", ""},
        {"{}\n201", service + " answered HTTP 201"},
        {"\n204", service + " answered HTTP 204"},
        {"{\"message\":\"Try later\"}\n503", "Try later"},
        {"", service + " answered HTTP 0"},  // curl printed nothing at all
    };
    for (const auto& c : cases) {
        // A new host for each row, so that the count of one call below belongs to this row alone.
        FakeHost h;
        h.on("curl", curl_args, ok_output(c.output));
        auto r = list_servers(h, Os::Windows, config);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, (Json{{"servers", Json::array()}}));
        } else {
            ASSERT_FALSE(r) << c.output;
            EXPECT_EQ(r.error().text(), c.error);
        }
        ASSERT_EQ(h.calls().size(), 1u);
        // The token must travel on standard input and must not appear among the arguments, where
        // other processes could read it.
        EXPECT_NE(h.calls()[0].input->find("Authorization: Bearer " + token), std::string::npos);
        EXPECT_FALSE(h.any_argument_contains(token));
    }
    EXPECT_TRUE(lookup_app_token(host, Os::Windows, config));  // none of these forgets it
}

TEST_F(CloudApi, A401ForgetsTheToken) {
    sign_in();
    answer("{\"message\":\"token revoked\"}\n401");
    auto r = list_servers(host, Os::Windows, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "signed out; sign in again");
    EXPECT_FALSE(fs::exists(config / "app-token"));
    // The host would still answer 401, so "not signed in" shows that the token was gone and the
    // lookup stopped the call.
    EXPECT_EQ(list_servers(host, Os::Windows, config).error().text(), "not signed in");
}

TEST_F(CloudApi, TheDeviceReplyIsReadFieldByField) {
    // The unknown key "extra" must be skipped, and it is missing again from the JSON written back
    // below, whose keys keep their fixed order.
    const std::string good =
        R"({"device_code":"dc","user_code":"ABCD-1234","verification_url":"https://x/d","interval":5,"extra":[1]})";
    auto start = read_device_start(good);
    ASSERT_TRUE(start) << start.error().text();
    EXPECT_EQ(start->device_code, "dc");
    EXPECT_EQ(start->user_code, "ABCD-1234");
    EXPECT_EQ(start->verification_url, "https://x/d");
    EXPECT_EQ(start->interval, 5u);
    EXPECT_EQ(
        device_start_json(*start).dump(),
        R"({"device_code":"dc","user_code":"ABCD-1234","verification_url":"https://x/d","interval":5})");

    // Each row spoils a good reply in one way, so the order of the checks does not decide which
    // error is seen. For the interval, -1 is a wrong value, while 1.5, 5.0 and "5" are wrong
    // types; 5.0 is refused although it is a whole number.
    const struct {
        std::string body;
        std::string error;
    } bad[] = {
        {R"({"device_code":"dc","user_code":"u","verification_url":"v"})",
         "missing field `interval`"},
        {R"({"user_code":"u","verification_url":"v","interval":5})", "missing field `device_code`"},
        {R"({"device_code":"dc","device_code":"dc","user_code":"u","verification_url":"v","interval":5})",
         "duplicate field `device_code`"},
        {R"({"device_code":5,"user_code":"u","verification_url":"v","interval":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"device_code":"d","user_code":null,"verification_url":"v","interval":5})",
         "invalid type: null, expected a string"},
        {R"({"device_code":"d","user_code":"u","verification_url":"v","interval":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"device_code":"d","user_code":"u","verification_url":"v","interval":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"device_code":"d","user_code":"u","verification_url":"v","interval":5.0})",
         "invalid type: floating point `5`, expected u64"},
        {R"({"device_code":"d","user_code":"u","verification_url":"v","interval":"5"})",
         "invalid type: string \"5\", expected u64"},
        {R"(["d","u","v",5])", "invalid type: sequence, expected struct DeviceStart"},
    };
    for (const auto& c : bad) {
        auto r = read_device_start(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().text(), c.error);
    }
    // A key repeated inside a nested value is that value's business, not a duplicate field.
    EXPECT_TRUE(read_device_start(
        R"({"x":{"a":1,"a":2},"device_code":"d","user_code":"u","verification_url":"v","interval":0})"));
}

TEST_F(CloudApi, StartingASignInSendsTheDeviceNameWithoutAToken) {
    sign_in();  // a stored token is not sent to the device endpoint
    answer(R"({"device_code":"dc","user_code":"u","verification_url":"v","interval":5})"
           "\n200");
    auto start = start_device_sign_in(host, "my \"laptop\"");
    ASSERT_TRUE(start) << start.error().text();
    const std::string& input = *host.calls().back().input;
    // The text searched for runs over two lines, so it ties the method to this address.
    EXPECT_NE(input.find("url = \"https://" + service + "/api/v1/app/device\"\nrequest = POST\n"),
              std::string::npos);
    // The quotes in the name are escaped for JSON and then for curl, which puts three backslashes
    // before each.
    EXPECT_NE(input.find(R"(data-binary = "{\"name\":\"my \\\"laptop\\\"\"}")"), std::string::npos);
    EXPECT_EQ(input.find("Authorization"), std::string::npos);

    // Only a 200 that cannot be read gets the "unexpected answer" opening. Other statuses show the
    // service's message, or the status when there is none.
    const struct {
        std::string output;
        std::string error;
    } cases[] = {
        {R"({"device_code":"dc"})"
         "\n200",
         "unexpected answer from " + service + ": missing field `user_code`"},
        {"{\"message\":\"Too many devices\"}\n429", "Too many devices"},
        {"<html></html>\n502", service + " answered HTTP 502"},
    };
    for (const auto& c : cases) {
        FakeHost h;
        h.on("curl", curl_args, ok_output(c.output));
        auto r = start_device_sign_in(h, "laptop");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
    // Kept out of the table because the rest of this message is the JSON library's own wording;
    // only the opening is compared.
    FakeHost h;
    h.on("curl", curl_args, ok_output("<html>\n200"));
    auto r = start_device_sign_in(h, "laptop");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("unexpected answer from " + service + ": "))
        << r.error().text();
}

TEST_F(CloudApi, PollingStoresTheIssuedTokenExactlyAsReceived) {
    answer("{\"token\":\"" + token + "\"}\n200");
    auto r = poll_app_token(host, Os::Windows, config, "dc-1");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, SignInPoll::Approved);
    EXPECT_EQ(sign_in_poll_text(*r), "approved");
    // The file holds the token alone, with no line feed after it.
    EXPECT_EQ(test::read_text(config / "app-token"), token);
    EXPECT_NE(host.calls()[0].input->find(R"(data-binary = "{\"device_code\":\"dc-1\"}")"),
              std::string::npos);
}

TEST_F(CloudApi, PollingStates) {
    // A row without a state expects an error. In the row with " x" the service did send a string,
    // but store_app_token refuses it and its error comes back in place of Approved.
    const struct {
        std::string output;
        std::optional<SignInPoll> state;
        std::string error;
    } cases[] = {
        {"{}\n202", SignInPoll::Pending, ""},
        {"\n410", SignInPoll::Expired, ""},
        {"{\"message\":\"not yet\"}\n200", std::nullopt, "not yet"},
        {"{}\n200", std::nullopt, service + " answered HTTP 200"},
        {"{\"token\":7}\n200", std::nullopt, service + " answered HTTP 200"},
        {"{\"token\":\"" + token + " x\"}\n200", std::nullopt,
         "the service sent an unusable token"},
        {"{}\n500", std::nullopt, service + " answered HTTP 500"},
    };
    for (const auto& c : cases) {
        FakeHost h;
        h.on("curl", curl_args, ok_output(c.output));
        auto r = poll_app_token(h, Os::Windows, config, "dc");
        if (c.state) {
            ASSERT_TRUE(r) << c.output;
            EXPECT_EQ(*r, *c.state);
        } else {
            ASSERT_FALSE(r) << c.output;
            EXPECT_EQ(r.error().text(), c.error);
        }
        // No row may leave a token behind. The approved case has its own test, since its file
        // would make every later row fail here.
        EXPECT_FALSE(fs::exists(config / "app-token"));
    }
    EXPECT_EQ(sign_in_poll_text(SignInPoll::Pending), "pending");
    EXPECT_EQ(sign_in_poll_text(SignInPoll::Expired), "expired");
}

TEST_F(CloudApi, UploadingAKeyReportsItsState) {
    sign_in();
    // A 200 counts as success whatever its body holds: a missing status, a number or an array all
    // read as "queued".
    const struct {
        std::string output;
        std::string state;
    } cases[] = {
        {"{\"status\":\"installed\"}\n200", "installed"},
        {"{}\n200", "queued"},
        {"{\"status\":1}\n200", "queued"},
        {"[]\n200", "queued"},
    };
    for (const auto& c : cases) {
        FakeHost h;
        h.on("curl", curl_args, ok_output(c.output));
        // The highest 64-bit id shows that the path carries it whole, neither cut short nor turned
        // negative.
        auto r = upload_ssh_key(h, Os::Windows, config, 18446744073709551615u,
                                "ssh-ed25519 AAAA me@laptop");
        ASSERT_TRUE(r) << c.output;
        EXPECT_EQ(*r, c.state);
        const std::string& input = *h.calls()[0].input;
        EXPECT_NE(
            input.find("/api/v1/app/servers/18446744073709551615/ssh-keys\"\nrequest = POST\n"),
            std::string::npos);
        EXPECT_NE(input.find(R"(data-binary = "{\"key\":\"ssh-ed25519 AAAA me@laptop\"}")"),
                  std::string::npos);
    }
}

TEST_F(CloudApi, RevokingForgetsTheTokenWhateverTheServiceSays) {
    sign_in();
    // curl fails outright, which revoke_app_token must ignore: it returns nothing, and the file
    // must be gone all the same.
    host.on("curl", curl_args, failed_output("curl: (7) Failed to connect", 7));
    revoke_app_token(host, Os::Windows, config);
    ASSERT_EQ(host.calls_of("curl").size(), 1u);
    EXPECT_NE(host.calls_of("curl")[0].input->find("request = DELETE\n"), std::string::npos);
    // The closing quote marks the end of the address, so a longer path would not match.
    EXPECT_NE(host.calls_of("curl")[0].input->find("/api/v1/app/token\""), std::string::npos);
    EXPECT_FALSE(fs::exists(config / "app-token"));
    // Not signed in: nothing is sent.
    revoke_app_token(host, Os::Windows, config);
    // Still the one call from before, as the second revoke found no token to send.
    EXPECT_EQ(host.calls_of("curl").size(), 1u);
}

}  // namespace
}  // namespace vorn::core
