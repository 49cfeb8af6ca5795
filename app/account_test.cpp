// Sign-in, account and sign-out with the real curl against a scripted HTTP server on
// 127.0.0.1; ssh is scripted, as no server sits behind the `vorn` alias here.
#include "account.h"

#include <gtest/gtest.h>

#include "app_token.h"
#include "fake_host.h"
#include "http_stub.h"
#include "settings.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

using core::Os;

const std::string token = std::string(settings::app_token_prefix) + "Acc0unt-t0ken";
const std::string server_id = "0123456789abcdef0123456789abcdef";

// The real machine for curl; ssh answers what the test sets.
class CurlAndScriptedSsh : public core::HostSystem {
  public:
    core::Result<CommandOutput> run_output(const std::string& program, const core::Args& args,
                                           const std::optional<std::string>& input) override {
        // Each call is recorded before it is answered, so a test can check how often ssh ran as
        // well as with what arguments.
        if (program == "ssh") {
            ssh_calls.push_back(args);
            return ssh_reply;
        }
        return real.run_output(program, args, input);
    }
    // Nothing is diverted here: an ssh started for its status alone would be the real one and
    // would not show up in ssh_calls.
    core::Result<bool> run_status(const std::string& program, const core::Args& args) override {
        return real.run_status(program, args);
    }
    std::string root() override { return "/"; }
    // Returns at once, so a wait asked of this host costs the tests no time.
    void sleep(core::Duration) override {}
    std::vector<std::string> resolve_host(const std::string& name) override {
        return real.resolve_host(name);
    }
    std::string system_path(const std::string& path) override { return real.system_path(path); }

    core::SystemHost real;
    // 255 is the status ssh uses for its own errors, so a test that leaves this alone sees a
    // server that cannot be reached.
    CommandOutput ssh_reply = failed_output("ssh: Could not resolve hostname vorn", 255);
    std::vector<core::Args> ssh_calls;
};

// Gives each test its own stub service, an empty home folder and a list of opened addresses. The
// order of the members matters: home is declared before home_env, which reads its path, and
// members are destroyed in reverse, so the variable's guard goes before the folder does.
class Account : public ::testing::Test {
  protected:
    void SetUp() override {
        // With an empty variable name there is no way to point the requests at the stub, so the
        // test is skipped before it sends one.
        if (!settings::api_base_override_env[0]) GTEST_SKIP() << "built without the test override";
        // Held by pointer because it can only be made after the check above; it then lasts as long
        // as the fixture.
        base = std::make_unique<ScopedEnv>(settings::api_base_override_env, stub.base().c_str());
    }
    // Must name the folder the app derives from HOME, since tests store and look up tokens here
    // without going through the app.
    std::filesystem::path config() const { return home / ".config/vorn"; }
    // The opener keeps a pointer to the fixture and reports success without starting a browser.
    app::UrlOpener recorder() {
        return [this](const std::string& url) -> core::Status {
            opened.push_back(url);
            return {};
        };
    }

    HttpStub stub;
    std::unique_ptr<ScopedEnv> base;
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().c_str()};
    // Unset, so that the device name is "laptop" whatever the machine running the tests is called.
    ScopedEnv computer{"COMPUTERNAME", nullptr};
    CurlAndScriptedSsh host;
    std::vector<std::string> opened;
};

TEST_F(Account, DeviceSignInPollsUntilApprovedThenTheAccountShowsTheServer) {
    // The replies are used up in order: one for the start, three for the polls, one for the server
    // list. The list carries its own "signed_in" and "current" so that the checks below show
    // account() overwriting both.
    stub.replies({
        {200, R"({"device_code":"dev-7","user_code":"ABCD-1234",)"
              R"("verification_url":"https://vorn.example/device?code=ABCD-1234","interval":3})"},
        {202, "{}"},
        {202, "{}"},
        {200, "{\"token\":\"" + token + "\"}"},
        {200, R"({"user":{"email":"a@b.c"},"servers":[{"id":4,"server_id":")" + server_id +
                  R"(","name":"box"}],"signed_in":"stale","current":7})"},
    });
    auto start = app::sign_in(host, recorder());
    ASSERT_TRUE(start) << start.error().text();
    EXPECT_EQ(start->dump(), R"({"device_code":"dev-7","user_code":"ABCD-1234","verification_url":)"
                             R"("https://vorn.example/device?code=ABCD-1234","interval":3})");
    EXPECT_EQ(opened, std::vector<std::string>{"https://vorn.example/device?code=ABCD-1234"});
    EXPECT_EQ(stub.requests().at(0).body, R"({"name":"laptop"})");

    // The page waits `interval` seconds between polls; the backend answers each at once.
    const char* answers[] = {"pending", "pending", "approved"};
    for (const char* answer : answers) {
        auto poll = app::sign_in_poll(host, Os::Windows, "dev-7");
        ASSERT_TRUE(poll) << poll.error().text();
        EXPECT_EQ(*poll, shell::Json(answer));
    }
    // The approving poll stored the token itself; its answer to the page says only "approved".
    EXPECT_EQ(core::lookup_app_token(host, Os::Windows, config()), token);

    // cat passes on the file's newline, and the "current" expected below is without it.
    host.ssh_reply = ok_output(server_id + "\n");
    auto info = app::account(host, Os::Windows);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ((*info)["signed_in"], true);
    EXPECT_EQ((*info)["current"], server_id);
    EXPECT_EQ((*info)["servers"][0]["name"], "box");
    // Comparing the whole list also shows that the sign-in and the polls ran no ssh.
    EXPECT_EQ(host.ssh_calls, (std::vector<core::Args>{{"vorn", "cat /var/lib/vorn/server_id"}}));
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].body, R"({"device_code":"dev-7"})");
    // Request 0 is the start, 1 to 3 are the polls, and 4 is the server list, the first one sent
    // with the new token.
    EXPECT_EQ(requests[4].header("Authorization"), std::vector<std::string>{"Bearer " + token});
}

TEST_F(Account, AnExpiredDeviceCodeAnswersExpired) {
    // Status 410 is an answer for the page, not an error, and it leaves no token behind.
    stub.replies({{410, "{\"message\":\"expired\"}"}});
    auto poll = app::sign_in_poll(host, Os::Windows, "dev-old");
    ASSERT_TRUE(poll) << poll.error().text();
    EXPECT_EQ(*poll, shell::Json("expired"));
    EXPECT_EQ(core::lookup_app_token(host, Os::Windows, config()), std::nullopt);
}

TEST_F(Account, TheDeviceNameComesFromComputername) {
    ScopedEnv name("COMPUTERNAME", "DESK-7");
    stub.replies({{200, R"({"device_code":"d","user_code":"u",)"
                        R"("verification_url":"https://vorn.example/d","interval":5})"}});
    ASSERT_TRUE(app::sign_in(host, recorder()));
    EXPECT_EQ(stub.requests().at(0).body, R"({"name":"DESK-7"})");
    // A name that is set but empty counts as no name.
    ScopedEnv empty("COMPUTERNAME", "");
    EXPECT_EQ(app::device_name(), "laptop");
}

TEST_F(Account, AVerificationAddressThatIsNoWebAddressIsNotOpened) {
    // The second address differs from a good one only in its upper-case scheme: the check takes
    // lower case alone.
    for (const char* url : {"file:///etc/passwd", "HTTPS://vorn.example/d",
                            "https://vorn.example/a b", "javascript:alert(1)"}) {
        // Scripted anew in each round, as every sign-in spends one reply before its address is
        // judged.
        stub.replies(
            {{200, std::string(R"({"device_code":"d","user_code":"u","verification_url":")") + url +
                       R"(","interval":5})"}});
        auto r = app::sign_in(host, recorder());
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().text(), std::string("not a web address: ") + url);
    }
    // The recorder gathers over all rounds, so one check at the end covers each address.
    EXPECT_TRUE(opened.empty());
}

TEST_F(Account, AnOpenerFailureFailsTheSignIn) {
    stub.replies({{200, R"({"device_code":"d","user_code":"u",)"
                        R"("verification_url":"https://vorn.example/d","interval":5})"}});
    // The service has already issued a device code at this point, but the caller gets the opener's
    // error in place of it.
    auto r = app::sign_in(host, [](const std::string&) -> core::Status {
        return core::CoreError::message("no browser");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no browser");
}

TEST_F(Account, NoTokenMeansSignedOutWithoutAnyRequest) {
    auto info = app::account(host, Os::Windows);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->dump(), R"({"signed_in":false})");
    // The token is looked up first, so without one neither the service nor the server is asked.
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_TRUE(host.ssh_calls.empty());
}

TEST_F(Account, AnUnreachableServerGivesCurrentNullAndAListThatIsNoObjectPassesThrough) {
    ASSERT_TRUE(core::store_app_token(host, Os::Windows, config(), token));
    // One reply for each of the two account() calls below; the second is valid JSON but no object.
    stub.replies({{200, R"({"servers":[]})"}, {200, "[1,2]"}});
    auto info = app::account(host, Os::Windows);
    ASSERT_TRUE(info) << info.error().text();
    // The added keys follow those of the service, and the failed ssh turns into null without
    // failing the account.
    EXPECT_EQ(info->dump(), R"({"servers":[],"signed_in":true,"current":null})");
    auto odd = app::account(host, Os::Windows);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->dump(), "[1,2]");
    // The second call asked ssh as well, although its list had no place for the answer.
    EXPECT_EQ(host.ssh_calls.size(), 2u);
}

TEST_F(Account, ARejectedTokenSignsOut) {
    ASSERT_TRUE(core::store_app_token(host, Os::Windows, config(), token));
    stub.replies({{401, "{}"}});
    auto info = app::account(host, Os::Windows);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text(), "signed out; sign in again");
    // No reply is scripted for this call and none is needed: the rejection removed the stored
    // token, so account() stops at the lookup.
    auto again = app::account(host, Os::Windows);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->dump(), R"({"signed_in":false})");
}

TEST_F(Account, SignOutTellsTheServiceAndForgetsTheToken) {
    ASSERT_TRUE(core::store_app_token(host, Os::Windows, config(), token));
    // The service fails the request on purpose: sign_out() still succeeds, and the token is gone
    // from this machine all the same.
    stub.replies({{500, "{}"}});
    auto r = app::sign_out(host, Os::Windows);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->is_null());
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].target, "/api/v1/app/token");
    EXPECT_EQ(core::lookup_app_token(host, Os::Windows, config()), std::nullopt);
}

TEST_F(Account, NoHomeFolder) {
    ScopedEnv no_home("HOME", nullptr);
    // All three need the config folder and stop there, before any request. sign_in() is left out
    // because it does not ask for that folder.
    for (auto r : {app::account(host, Os::Windows), app::sign_in_poll(host, Os::Windows, "d"),
                   app::sign_out(host, Os::Windows)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "the home directory is not set");
    }
}

}  // namespace

TEST(OpenLink, OnlyWellFormedWebAddressesAreOpened) {
    // The address with the backslash holds just one, escaped for C++. URL parsers disagree on it:
    // some end the host there and see "host", others take what precedes the @ as user information
    // and see "evil".
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://vorn.example/docs?a=1#x", true},
        {"http://127.0.0.1:8080/", true},
        {"http://[::1]:3000/p", true},
        {"HTTPS://vorn.example", false},
        {"mailto:a@b.c", false},
        {"/etc/passwd", false},
        {"https://", false},
        {"https://host/a b", false},
        {"https://host/\n", false},
        {"https://host\\@evil/", false},
        {"ftp://host/", false},
    };
    for (const auto& c : cases) {
        // A fresh list for each case, so the checks below see this address alone: opened once and
        // unchanged, or not at all.
        std::vector<std::string> opened;
        auto r = app::open_link(c.url, [&](const std::string& url) -> core::Status {
            opened.push_back(url);
            return {};
        });
        if (c.opens) {
            ASSERT_TRUE(r) << c.url;
            EXPECT_TRUE(r->is_null());
            EXPECT_EQ(opened, std::vector<std::string>{c.url});
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error().text(), std::string("not a web address: ") + c.url);
            EXPECT_TRUE(opened.empty()) << c.url;
        }
    }
    // A good address whose opener fails: the opener's own text comes back, not the "not a web
    // address" one.
    auto failed = app::open_link("https://vorn.example", [](const std::string&) -> core::Status {
        return core::CoreError::message("no handler for https");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "no handler for https");
}

}  // namespace vorn::test
