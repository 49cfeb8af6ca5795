// User-level trust that runs certutil and security: the NSS stores and the login keychain,
// with their programs faked as POSIX paths under a POSIX HOME.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "temp_dir.h"
#include "user_trust.h"

namespace vorn::core {
namespace {

namespace fs = std::filesystem;
using test::Call;
using test::failed_output;
using test::FakeHost;
using test::ok_output;
using test::TempDir;
using test::write_text;

// An empty cert9.db is enough, because find_nss_databases asks only whether it is a regular file
// and never opens it.
void make_profile(const fs::path& dir, bool with_db = true) {
    fs::create_directories(dir);
    if (with_db) write_text(dir / "cert9.db", "");
}

// Has to equal the arguments trust_in_nss builds, in the same order, for the fake to find its
// answer. The nickname is spelled out instead of taken from kNssNickname, so changing that
// constant fails these tests.
Args add_args(const fs::path& db) {
    return {"-d", "sql:" + db.string(),  "-A", "-t",       "C,,",
            "-n", "vorn environment CA", "-i", "/h/ca.pem"};
}

// The shared database alone gives no line, since the restart advice is for Firefox profiles. In
// the row where a profile refuses, the shared database still succeeds, yet the failure decides the
// text.
TEST(TrustInNss, AdviceLineFollowsWhatTookTheCertificate) {
    const std::string firefox = "  Firefox trusts the certificate after a restart.\n";
    const std::string browsers =
        "  Browsers: install certutil (libnss3-tools) and rerun to trust the certificate in Chrome "
        "and Firefox too.\n";
    const struct {
        const char* name;
        bool shared_db, profile, profile_fails, certutil_missing;
        std::string expected;
    } cases[] = {
        {"only the shared database", true, false, false, false, ""},
        {"a Firefox profile", true, true, false, false, firefox},
        {"a profile refuses", true, true, true, false, browsers},
        {"certutil missing", true, true, false, true, browsers},
        {"no databases", false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        TempDir home;
        FakeHost host;
        if (c.shared_db) fs::create_directories(home / ".pki/nssdb");
        if (c.profile) make_profile(home / ".mozilla/firefox/p.default");
        // With certutil missing, no answer is set up and the fake reports the program as not
        // found.
        if (!c.certutil_missing) {
            host.on("certutil", add_args(home / ".pki/nssdb"), ok_output());
            host.on(
                "certutil", add_args(home / ".mozilla/firefox/p.default"),
                c.profile_fails ? failed_output("certutil: function failed", 255) : ok_output());
        }
        BufferSink sink;
        ASSERT_TRUE(trust_in_nss(host, Os::Linux, "/h/ca.pem", home.path(), sink).ok()) << c.name;
        EXPECT_EQ(sink.text(), c.expected) << c.name;
        if (c.certutil_missing) {
            // Two calls are one add for the shared database and one for the profile. Trying to
            // remove the old certificate as well would make four.
            EXPECT_EQ(host.calls().size(), 2u) << "no retry without certutil";
        }
    }
}

TEST(TrustInNss, ANewCaReplacesTheOldOneUnderTheNickname) {
    TempDir home;
    make_profile(home / ".mozilla/firefox/p.default");
    const fs::path db = home / ".mozilla/firefox/p.default";
    FakeHost host;
    // The same add is given two answers, used in turn: the first attempt is refused and the one
    // after the removal succeeds.
    host.on("certutil", add_args(db),
            failed_output("certutil: could not add certificate to token or database", 255));
    host.on("certutil", add_args(db), ok_output());
    host.on("certutil", {"-d", "sql:" + db.string(), "-D", "-n", "vorn environment CA"},
            ok_output());
    BufferSink sink;
    ASSERT_TRUE(trust_in_nss(host, Os::Linux, "/h/ca.pem", home.path(), sink).ok());
    EXPECT_EQ(sink.text(), "  Firefox trusts the certificate after a restart.\n");
    ASSERT_EQ(host.calls().size(), 3u);
    // The arguments begin with -d and the database, so the third tells a removal from an add. The
    // three calls must run as add, remove, add.
    EXPECT_EQ(host.calls()[1].args[2], "-D");
}

TEST(TrustInNss, DoesNothingOffLinux) {
    TempDir home;
    // The database exists, so it is the system and not an empty list that keeps certutil from
    // running.
    fs::create_directories(home / ".pki/nssdb");
    FakeHost host;
    BufferSink sink;
    for (Os os : {Os::MacOs, Os::Windows})
        ASSERT_TRUE(trust_in_nss(host, os, "/h/ca.pem", home.path(), sink).ok());
    EXPECT_TRUE(host.calls().empty());
}

TEST(LoginKeychain, TrustsInTheUsersKeychainAndReportsARefusal) {
    FakeHost host;
    const Args args = {"add-trusted-cert",
                       "-r",
                       "trustRoot",
                       "-k",
                       "/Users/me/Library/Keychains/login.keychain-db",
                       "/Users/me/.config/vorn/ca.pem"};
    // The two answers for the same arguments are used in order, so the accepted call has to come
    // before the refused one.
    host.on("security", args, ok_output());
    host.on(
        "security", args,
        failed_output(
            "  SecTrustSettingsSetTrustSettings: The authorization was canceled by the user.\n"));
    EXPECT_EQ(login_keychain_path("/Users/me"), "/Users/me/Library/Keychains/login.keychain-db");
    EXPECT_TRUE(trust_in_login_keychain(host, "/Users/me", "/Users/me/.config/vorn/ca.pem").ok());
    auto refused = trust_in_login_keychain(host, "/Users/me", "/Users/me/.config/vorn/ca.pem");
    ASSERT_FALSE(refused.ok());
    // The leading spaces and the final line feed of the program's error text are trimmed before it
    // joins the message.
    EXPECT_EQ(refused.error().text(),
              "trusting the environment's certificate failed or was cancelled: "
              "SecTrustSettingsSetTrustSettings: The "
              "authorization was canceled by the user.");
    EXPECT_FALSE(host.calls()[0].input.has_value());

    // Here security cannot be started at all. That error is passed on with its own code, without
    // the wording for a refusal or a cancelled prompt.
    FakeHost broken;
    broken.on_any("security",
                  [](const Call&) -> Result<CommandOutput> { return CoreError::os(EACCES); });
    auto start = trust_in_login_keychain(broken, "/Users/me", "/tmp/ca.pem");
    ASSERT_FALSE(start.ok());
    EXPECT_EQ(start.error().code(), EACCES);
}

}  // namespace
}  // namespace vorn::core
