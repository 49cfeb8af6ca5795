// The token store against real files and the keyring stand-ins, through the real SystemHost.
#include "app_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

// Two different values, so a test can tell which store a look-up answered from.
const std::string token = std::string(settings::app_token_prefix) + "Wire-t0ken_9";
const std::string older = std::string(settings::app_token_prefix) + "older-file-token";

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type but keeps the set-id and sticky bits, and a missing file gives 0, which cannot pass
// for 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Other processes can often read a program's arguments, so the secret must not appear in any
// recorded call, even as part of a longer argument.
void expect_never_an_argument(const test::Standins& s, const std::string& secret) {
    for (const auto& c : s.calls()) {
        for (const auto& a : c.args) EXPECT_EQ(a.find(secret), std::string::npos) << c.program;
    }
}

TEST(AppTokenFile, StaysOwnerOnlyOverAnOlderLooserFile) {
    test::TempDir dir;
    const fs::path config = dir / "config";
    fs::create_directories(config);
    const fs::path file = config / "app-token";
    // Longer than the new token, so writing over it without truncating would leave a tail that the
    // exact comparison below catches.
    test::write_text(file, older + "-that-is-longer");
    fs::permissions(file, fs::perms(0644));
    SystemHost host;
    // The system is passed in as a value, so the Windows path, which keeps the token in the file,
    // can be tested here.
    ASSERT_TRUE(store_app_token(host, Os::Windows, config, token));
    EXPECT_EQ(test::read_text(file), token);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(lookup_app_token(host, Os::Windows, config), token);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(config), fs::directory_iterator()), 1);
}

TEST(AppTokenFile, IsCreatedOwnerOnlyWithFoldersUnderAWideUmask) {
    test::TempDir dir;
    const fs::path config = dir / "home" / ".config" / "vorn";
    // With no umask bits to help, a file created with a default mode would come out as 0666, so
    // 0600 has to come from the store itself.
    const mode_t old_mask = ::umask(0);
    SystemHost host;
    // Checked only after the umask is restored: a failing ASSERT returns at once and would leave
    // the whole process with a mask of 0.
    const Status s = store_app_token(host, Os::Windows, config, token);
    ::umask(old_mask);
    ASSERT_TRUE(s);
    EXPECT_EQ(mode_of(config / "app-token"), 0600u);
}

TEST(AppTokenSecretService, RoundTripThroughSecretToolLeavesAnOlderFile) {
    test::Standins standins({"secret-tool"});
    test::TempDir dir;
    const fs::path config = dir / "config";
    fs::create_directories(config);
    test::write_text(config / "app-token", older);
    SystemHost host;

    ASSERT_TRUE(store_app_token(host, Os::Linux, config, token));
    // The file still holds the older token, so this answer shows that the keyring is asked first.
    EXPECT_EQ(lookup_app_token(host, Os::Linux, config), token);
    EXPECT_EQ(test::read_text(config / "app-token"), older);  // the keyring took it

    // Read before the clear below, so the list holds just one store and one look-up.
    const auto calls = standins.calls_of("secret-tool");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"store", "--label=vorn", "service", settings::service_host,
                                        "account", "app-token"}));
    // The token travels on the tool's standard input.
    EXPECT_EQ(calls[0].input, token);
    expect_never_an_argument(standins, token);

    // Clearing has to reach both places: an older file left behind would come back as the answer
    // of the next look-up.
    clear_app_token(host, Os::Linux, config);
    EXPECT_FALSE(fs::exists(config / "app-token"));
    EXPECT_EQ(lookup_app_token(host, Os::Linux, config), std::nullopt);
}

// The folder is not made beforehand, so the fallback has to create it as well as the file, with
// the same owner-only mode as when the file is the first choice.
TEST(AppTokenSecretService, WithoutAServiceEverythingFallsBackToTheFile) {
    test::Standins standins({"secret-tool"});
    standins.set("secret-tool-mode", "no-service");
    test::TempDir dir;
    const fs::path config = dir / "config";
    SystemHost host;
    ASSERT_TRUE(store_app_token(host, Os::Linux, config, token));
    EXPECT_EQ(test::read_text(config / "app-token"), token);
    EXPECT_EQ(mode_of(config / "app-token"), 0600u);
    EXPECT_EQ(lookup_app_token(host, Os::Linux, config), token);
    expect_never_an_argument(standins, token);
}

TEST(AppTokenKeychain, RoundTripThroughSecurity) {
    test::Standins standins({"security"});
    test::TempDir dir;
    const fs::path config = dir / "config";
    SystemHost host;

    // Nothing in the keychain: find exits 44 and the (missing) file gives none.
    EXPECT_EQ(lookup_app_token(host, Os::MacOs, config), std::nullopt);
    ASSERT_TRUE(store_app_token(host, Os::MacOs, config, token));
    EXPECT_EQ(lookup_app_token(host, Os::MacOs, config), token);
    // A token the keychain has accepted leaves no plain copy on disk.
    EXPECT_FALSE(fs::exists(config / "app-token"));
    expect_never_an_argument(standins, token);

    clear_app_token(host, Os::MacOs, config);
    EXPECT_EQ(lookup_app_token(host, Os::MacOs, config), std::nullopt);
}

// Here the tool is present but refuses, and the store still has to report success because the file
// took the token.
TEST(AppTokenKeychain, ALockedKeychainLeavesTheTokenToTheFile) {
    test::Standins standins({"security"});
    standins.set("security-mode", "locked");
    test::TempDir dir;
    const fs::path config = dir / "config";
    SystemHost host;
    ASSERT_TRUE(store_app_token(host, Os::MacOs, config, token));
    EXPECT_EQ(test::read_text(config / "app-token"), token);
    // The look-up finds nothing in the keychain and reads the file.
    EXPECT_EQ(lookup_app_token(host, Os::MacOs, config), token);
}

}  // namespace
}  // namespace vorn::core
