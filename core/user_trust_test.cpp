// User-level trust: which NSS databases are found, what certutil and security are asked,
// and which advice line follows.
#include "user_trust.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

namespace fs = std::filesystem;
using test::Call;
using test::failed_output;
using test::FakeHost;
using test::ok_output;
using test::TempDir;
using test::write_text;

// Passing false leaves a profile folder without a database, which the search has to skip.
void make_profile(const fs::path& dir, bool with_db = true) {
    fs::create_directories(dir);
    if (with_db) write_text(dir / "cert9.db", "");
}

TEST(FindNssDatabases, SharedDatabaseThenProfilesWithCert9SortedPerRoot) {
    TempDir home;
    fs::create_directories(home / ".pki/nssdb");
    make_profile(home / ".mozilla/firefox/b.default");
    make_profile(home / ".mozilla/firefox/a.work");
    make_profile(home / ".mozilla/firefox/c.empty", false);
    fs::create_directories(home / ".mozilla/firefox/d.dir/cert9.db");  // not a regular file
    // A plain file next to the profiles cannot hold a cert9.db, and it must not end the walk.
    write_text(home / ".mozilla/firefox/profiles.ini", "[General]\n");
    make_profile(home / "snap/firefox/common/.mozilla/firefox/x.snap");
    make_profile(home / ".var/app/org.mozilla.firefox/.mozilla/firefox/0.flat");
    EXPECT_EQ(
        find_nss_databases(home.path()),
        (std::vector<fs::path>{home / ".pki/nssdb", home / ".mozilla/firefox/a.work",
                               home / ".mozilla/firefox/b.default",
                               home / "snap/firefox/common/.mozilla/firefox/x.snap",
                               home / ".var/app/org.mozilla.firefox/.mozilla/firefox/0.flat"}));
}

// A file at .pki/nssdb fails the folder test, and the three missing Firefox roots count as empty,
// not as errors.
TEST(FindNssDatabases, NothingWhenNoneIsThere) {
    TempDir home;
    write_text(home / ".pki/nssdb", "a file, not a folder");
    EXPECT_TRUE(find_nss_databases(home.path()).empty());
}

}  // namespace
}  // namespace vorn::core
