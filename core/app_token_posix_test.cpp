/*
 * Checks that storing, looking up and clearing the token choose correctly between keyring program
 * and file. The target system is passed as an argument, so one POSIX machine runs the macOS, Linux
 * and Windows branches alike. Scripted fake hosts stand in for the keyring programs and record
 * what they were asked, while temporary folders hold the file. A test therefore scripts its
 * replies first, makes the call, then compares the result, the recorded calls and what is on disk.
 */
#include "app_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_host.h"
#include "settings.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

const std::string host_name = settings::service_host;
const std::string token = std::string(settings::app_token_prefix) + "T0k3n-xyz.42";

// Both lookups name the same service and account that the store commands below write; if either
// side changed alone, a stored token would no longer be found.
const Args find_args = {"find-generic-password", "-s", host_name, "-a", "app-token", "-w"};
const Args lookup_args = {"lookup", "service", host_name, "account", "app-token"};

// Members are initialised in the order declared, so `dir` must stay above `config`, and `config`
// above `file`. The configuration folder is only named here, not created: a test that writes the
// file itself has to make the folder first.
class AppToken : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path config = dir / "config";
    fs::path file = config / "app-token";
    FakeHost host;
};

TEST_F(AppToken, WindowsKeepsTheTokenInTheFileAloneAndStartsNoProgram) {
    ASSERT_TRUE(store_app_token(host, Os::Windows, config, token));
    EXPECT_EQ(test::read_text(file), token);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(lookup_app_token(host, Os::Windows, config), token);
    clear_app_token(host, Os::Windows, config);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(lookup_app_token(host, Os::Windows, config), std::nullopt);
    // Checked last so that it covers the store, both lookups and the clear.
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(AppToken, MacOsHandsTheTokenToSecurityOnStandardInput) {
    host.on("security", {"-i"}, ok_output());
    ASSERT_TRUE(store_app_token(host, Os::MacOs, config, token));
    const auto calls = host.calls_of("security");
    ASSERT_EQ(calls.size(), 1u);
    // With `-i`, security reads whole commands from its input, so the token is one word of a
    // command line and the line feed is what ends that command. This is why spaces, quotes and
    // line feeds in a token have to be refused.
    EXPECT_EQ(calls[0].input,
              "add-generic-password -U -s " + host_name + " -a app-token -w " + token + "\n");
    // Arguments can be seen by other processes in a process listing; standard input cannot.
    EXPECT_FALSE(host.any_argument_contains(token));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AppToken, LinuxHandsTheTokenToSecretToolWithoutALineFeed) {
    const Args store_args = {"store", "--label=vorn", "service", host_name, "account", "app-token"};
    host.on("secret-tool", store_args, ok_output());
    ASSERT_TRUE(store_app_token(host, Os::Linux, config, token));
    const auto calls = host.calls_of("secret-tool");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, store_args);
    // Here the input is the secret itself and not a command, so an added line feed would become
    // part of what is stored.
    EXPECT_EQ(calls[0].input, token);
    EXPECT_FALSE(host.any_argument_contains(token));
    EXPECT_FALSE(fs::exists(file));
}

// A null `reply` means no handler is registered, which is how the fake host plays a program that
// is not installed.
TEST_F(AppToken, StoringFallsBackToTheFileWhenTheKeyringDoesNotServe) {
    const struct {
        const char* what;
        Os os;
        const char* program;
        FakeHost::Handler reply;
    } cases[] = {
        {"security fails", Os::MacOs, "security",
         [](const test::Call&) -> Result<CommandOutput> { return failed_output("locked", 36); }},
        {"security absent", Os::MacOs, "", nullptr},
        {"security closed its input", Os::MacOs, "security",
         [](const test::Call&) -> Result<CommandOutput> { return CoreError::os(EPIPE); }},
        {"secret-tool fails", Os::Linux, "secret-tool",
         [](const test::Call&) -> Result<CommandOutput> { return failed_output("no bus", 1); }},
        {"secret-tool cannot start", Os::Linux, "secret-tool",
         [](const test::Call&) -> Result<CommandOutput> { return CoreError::os(EACCES); }},
        {"secret-tool absent", Os::Linux, "", nullptr},
    };
    for (const auto& c : cases) {
        FakeHost h;
        if (c.reply) h.on_any(c.program, c.reply);
        test::TempDir d;
        // Two missing levels, so the fallback has to create parent folders too. The folder is new
        // for each case, so a file left by an earlier case cannot make a later one pass.
        const fs::path cfg = d / "a" / "b";
        ASSERT_TRUE(store_app_token(h, c.os, cfg, token)) << c.what;
        EXPECT_EQ(test::read_text(cfg / "app-token"), token) << c.what;
        // The attempt is counted even when the program is absent; one call means the keyring is
        // tried once, without a retry, before the file is written.
        EXPECT_EQ(h.calls().size(), 1u) << c.what;
    }
}

// The same EACCES from secret-tool falls back to the file in the table above. On macOS it is
// returned to the caller with its code intact, and no file copy of the token is left behind.
TEST_F(AppToken, ASecurityThatCannotStartFailsTheStore) {
    host.on_any("security",
                [](const test::Call&) -> Result<CommandOutput> { return CoreError::os(EACCES); });
    const Status s = store_app_token(host, Os::MacOs, config, token);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code(), EACCES);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AppToken, AnUnusableTokenIsRefusedBeforeAnythingRuns) {
    const std::string p = settings::app_token_prefix;
    // In the second value the line feed would start another security command. The NUL is built as
    // a string because a "\0" literal would append nothing, and 0x7F is the first code after '~',
    // the last printable character.
    for (const std::string& bad :
         {p + "a b", p + "a\nadd-generic-password", p + "x\"y", p + "x'y", p + "x\\y", p + "tab\t",
          p + "\xC3\xA9", p + std::string(1, '\0'), p + "\x7F"}) {
        for (Os os : {Os::MacOs, Os::Linux, Os::Windows}) {
            FakeHost h;
            const Status s = store_app_token(h, os, config, bad);
            ASSERT_FALSE(s) << bad;
            EXPECT_EQ(s.error().text(), "the service sent an unusable token");
            EXPECT_TRUE(h.calls().empty());
            // Not even the folder may appear, so the check has to come before any directory is
            // created.
            EXPECT_FALSE(fs::exists(config));
        }
    }
}

TEST_F(AppToken, LookupTakesTheKeyringAnswerWithoutConsultingTheFile) {
    fs::create_directories(config);
    // A different but well-formed token, so an answer taken from the file would match no expected
    // value below.
    test::write_text(file, std::string(settings::app_token_prefix) + "from-the-file");
    const std::string p = settings::app_token_prefix;
    const struct {
        const char* what;
        Os os;
        const char* program;
        Args args;
        std::string answer;
        std::optional<std::string> expected;
    } cases[] = {
        {"keychain token", Os::MacOs, "security", find_args, token + "\n", token},
        {"secret service token", Os::Linux, "secret-tool", lookup_args, token, token},
        {"spaces around", Os::Linux, "secret-tool", lookup_args, "  " + token + " \r\n", token},
        // The keyring answered: a wrong answer is no token even though the file holds one.
        {"without the prefix", Os::Linux, "secret-tool", lookup_args, "abcdefghijkl", std::nullopt},
        {"prefix alone cut short", Os::MacOs, "security", find_args, p.substr(0, 8), std::nullopt},
        {"an inner space", Os::MacOs, "security", find_args, p + "a b\n", std::nullopt},
        {"an inner line feed", Os::Linux, "secret-tool", lookup_args, p + "a\nb", std::nullopt},
        {"empty", Os::Linux, "secret-tool", lookup_args, "", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeHost h;
        h.on(c.program, c.args, ok_output(c.answer));
        EXPECT_EQ(lookup_app_token(h, c.os, config), c.expected) << c.what;
        EXPECT_EQ(h.calls().size(), 1u);
    }
}

// The file is reached in three ways: security exits with 44, secret-tool is absent, and Windows
// has no keyring step. Each must apply the same trimming and checks, so " \t", the token and "
// \r\n" give the bare token, while eight of the prefix's nine characters give none.
TEST_F(AppToken, LookupReadsTheFileWhenTheKeyringHasNothing) {
    fs::create_directories(config);
    const std::string p = settings::app_token_prefix;
    const struct {
        std::string content;
        std::optional<std::string> expected;
    } cases[] = {
        {token, token},
        {token + "\n", token},
        {" \t" + token + "  \r\n", token},
        {p, p},  // the prefix alone is nine characters long
        {p.substr(0, 8), std::nullopt},
        {"not-a-token-at-all", std::nullopt},
        {p + "x\"y", std::nullopt},
        {p + "\xFF\xFE", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        test::write_text(file, c.content);
        // GCC's GNU modes predefine `linux` as a macro, so a variable with that plain name would
        // not compile there.
        FakeHost mac, linux_host;
        mac.on("security", find_args, failed_output("could not be found", 44));
        EXPECT_EQ(lookup_app_token(mac, Os::MacOs, config), c.expected) << c.content;
        EXPECT_EQ(lookup_app_token(linux_host, Os::Linux, config), c.expected)
            << c.content;  // absent
        FakeHost win;
        EXPECT_EQ(lookup_app_token(win, Os::Windows, config), c.expected) << c.content;
    }
    // A missing file gives the same answer as an unusable one, not an error.
    fs::remove(file);
    FakeHost none;
    EXPECT_EQ(lookup_app_token(none, Os::Windows, config), std::nullopt);
}

TEST_F(AppToken, ClearAsksTheKeyringAndRemovesTheFileWhateverHappens) {
    const struct {
        Os os;
        const char* program;
        Args args;
    } cases[] = {
        {Os::MacOs, "security", {"delete-generic-password", "-s", host_name, "-a", "app-token"}},
        {Os::Linux, "secret-tool", {"clear", "service", host_name, "account", "app-token"}},
    };
    for (const auto& c : cases) {
        fs::create_directories(config);
        test::write_text(file, token);
        FakeHost h;
        // The keyring program fails in both cases, so the file's removal cannot depend on its
        // success.
        h.on_any(c.program,
                 [](const test::Call&) -> Result<CommandOutput> { return CoreError::os(EACCES); });
        clear_app_token(h, c.os, config);
        EXPECT_FALSE(fs::exists(file));
        ASSERT_EQ(h.calls().size(), 1u);
        EXPECT_EQ(h.calls()[0].args, c.args);
        EXPECT_EQ(h.calls()[0].input, std::nullopt);
        // A laptop that never signed in: nothing to remove, nothing reported.
        FakeHost fresh;
        // Neither the program nor the folder exists here. The call returns nothing to check, so
        // the test passes as long as no exception escapes.
        clear_app_token(fresh, c.os, dir / "never");
    }
}

}  // namespace
}  // namespace vorn::core
