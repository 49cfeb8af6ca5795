// Browser trust with the real NSS certutil, into databases made in a temporary home.
#include <gtest/gtest.h>

#include "system_host.h"
#include "temp_dir.h"
#include "test_certs.h"
#include "text.h"
#include "user_trust.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using core::SystemHost;

// Checks what trust_in_nss leaves in NSS databases and what it tells the user. Each test builds
// homes with new_database, passes in a certificate from make_test_cert and reads the result back
// through trusted_entry, which joins flags and subject into one string. The subject tells one CA
// from another, since they share a nickname. The folder is created before certutil fills it, and a
// failed assertion here leaves only this helper, so the calling test carries on.
void new_database(const fs::path& dir) {
    fs::create_directories(dir);
    SystemHost host;
    auto r = host.run_output("certutil", {"-N", "-d", "sql:" + dir.string(), "--empty-password"},
                             std::nullopt);
    ASSERT_TRUE(r.ok() && r->success) << (r.ok() ? r->stderr_text : r.error().text());
}

// The subject of the certificate under our nickname and its trust flags, as certutil lists them.
std::string trusted_entry(const fs::path& db) {
    SystemHost host;
    auto r = host.run_output("certutil", {"-d", "sql:" + db.string(), "-L"}, std::nullopt);
    if (!r.ok() || !r->success) return "unreadable";
    for (const auto& line : core::lines(r->stdout_text)) {
        // The nickname is 19 characters long, so substr(19) below leaves the padding and the
        // flags, and trim reduces that to the flags, such as "C,,".
        if (line.starts_with("vorn environment CA")) {
            auto subject = host.run_output(
                "certutil", {"-d", "sql:" + db.string(), "-L", "-n", "vorn environment CA"},
                std::nullopt);
            // The searched text is 10 characters long, so at + 10 is where the subject starts. For
            // Subject: "CN=first" with at = 0, the closing quote is at 18 and the length is 18 - 0
            // - 10 = 8, which gives CN=first.
            const auto at = subject->stdout_text.find("Subject: \"");
            const auto end = subject->stdout_text.find('"', at + 10);
            return core::trim(line.substr(19)) + " " +
                   subject->stdout_text.substr(at + 10, end - at - 10);
        }
    }
    return "absent";
}

TEST(NssTrust, TrustsTheCaInTheSharedDatabaseAndEveryFirefoxProfile) {
    TempDir t;
    const fs::path home = t / "home";
    const fs::path ca = make_test_cert(t.path(), "first");
    new_database(home / ".pki/nssdb");
    new_database(home / ".mozilla/firefox/abc.default-release");
    new_database(home / "snap/firefox/common/.mozilla/firefox/snap.default");
    SystemHost host;
    core::BufferSink sink;
    ASSERT_TRUE(core::trust_in_nss(host, core::Os::Linux, ca, home, sink).ok());
    // Two Firefox profiles were set up, yet the line is expected once, not once per profile.
    EXPECT_EQ(sink.text(), "  Firefox trusts the certificate after a restart.\n");
    for (const auto& db : core::find_nss_databases(home))
        EXPECT_EQ(trusted_entry(db), "C,, CN=first") << db;

    // A rerun with the same CA changes nothing; a new CA from the server takes the old one's place.
    core::BufferSink again;
    ASSERT_TRUE(core::trust_in_nss(host, core::Os::Linux, ca, home, again).ok());
    EXPECT_EQ(again.text(), "  Firefox trusts the certificate after a restart.\n");
    // The second certificate has another subject under the same nickname, so the final check can
    // tell a replaced entry from one left as it was.
    const fs::path rotated = make_test_cert(t.path(), "second");
    core::BufferSink third;
    ASSERT_TRUE(core::trust_in_nss(host, core::Os::Linux, rotated, home, third).ok());
    EXPECT_EQ(third.text(), "  Firefox trusts the certificate after a restart.\n");
    for (const auto& db : core::find_nss_databases(home))
        EXPECT_EQ(trusted_entry(db), "C,, CN=second") << db;
}

TEST(NssTrust, OnlyTheSharedDatabaseWritesNoLineAndABrokenProfileGivesTheAdvice) {
    TempDir t;
    const fs::path ca = make_test_cert(t.path(), "ca");
    SystemHost host;

    const fs::path quiet = t / "quiet";
    new_database(quiet / ".pki/nssdb");
    core::BufferSink none;
    ASSERT_TRUE(core::trust_in_nss(host, core::Os::Linux, ca, quiet, none).ok());
    EXPECT_EQ(none.text(), "");
    EXPECT_EQ(trusted_entry(quiet / ".pki/nssdb"), "C,, CN=ca");

    const fs::path broken = t / "broken";
    new_database(broken / ".pki/nssdb");
    fs::create_directories(broken / ".mozilla/firefox/bad.default");
    write_text(broken / ".mozilla/firefox/bad.default/cert9.db", "not a database");
    core::BufferSink advice;
    // A database that certutil cannot open does not fail the call: the result is still ok, and the
    // user learns of it only through the advice in the sink.
    ASSERT_TRUE(core::trust_in_nss(host, core::Os::Linux, ca, broken, advice).ok());
    EXPECT_EQ(advice.text(),
              "  Browsers: install certutil (libnss3-tools) and rerun to trust the certificate in "
              "Chrome and Firefox "
              "too.\n");
    // The loop went on past the broken profile's neighbour.
    EXPECT_EQ(trusted_entry(broken / ".pki/nssdb"), "C,, CN=ca");
}

}  // namespace
}  // namespace vorn::test
