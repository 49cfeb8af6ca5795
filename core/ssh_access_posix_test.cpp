/*
 * Checks the marked host block and the choice of a key pair, from plain text in memory up to whole
 * rewrites of `~/.ssh/config` on disk. Expected texts are mostly put together from one shared
 * `block`, so a case says only what surrounds it. Tests that need files pass a temporary folder as
 * the home folder, and every path under test is derived from that argument. Key tests run the real
 * `ssh-keygen` through `SystemHost`, apart from one that scripts the answer with a `FakeHost` to
 * see the exact arguments.
 */
#include "ssh_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_host.h"
#include "system_host.h"
#include "temp_dir.h"
#include "text.h"

namespace vorn::core {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Built before `main` runs, which works because the markers that `ssh_block` joins are constexpr
// and need no initialisation at run time.
const std::string block = ssh_block("100.88.14.9");

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a result
// compares directly with 0644. A linked path gives the mode of its target.
mode_t mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(SshBlock, LinesForTheAlias) {
    EXPECT_EQ(block,
              "# >>> vorn >>>\n"
              "Host vorn\n"
              "    HostName 100.88.14.9\n"
              "    User dev\n"
              "    ServerAliveInterval 30\n"
              "    ConnectTimeout 15\n"
              "Match all\n"
              "# <<< vorn <<<\n");
}

TEST(SshBlock, RemoveMarkedBlock) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"only the block", block, ""},
        {"block then hosts", block + "\nHost a\n    User x\n", "Host a\n    User x\n"},
        {"block in the middle", "Host a\n" + block + "Host b\n", "Host a\nHost b\n"},
        {"two blocks", block + "Host a\n" + block, "Host a\n"},
        {"indented markers", "  # >>> vorn >>>\t\nHost vorn\n \t# <<< vorn <<<  \nHost a\n",
         "Host a\n"},
        {"markers by Unicode white space",
         "\xC2\xA0# >>> vorn >>>\nx\n# <<< vorn <<<\xE2\x80\x83\nHost a\n", "Host a\n"},
        {"upper case is no marker", "# >>> VORN >>>\nHost a\n", "# >>> VORN >>>\nHost a\n"},
        {"marker text inside a line", "Host a # >>> vorn >>>\n", "Host a # >>> vorn >>>\n"},
        {"stray end marker", "Host a\n# <<< vorn <<<\nHost b\n", "Host a\nHost b\n"},
        // Without an end marker only the start line goes: the rest is the user's.
        {"lone start marker", "# >>> vorn >>>\nHost a\n    HostName h\n",
         "Host a\n    HostName h\n"},
        {"end marker before the lone start", "# <<< vorn <<<\nHost a\n# >>> vorn >>>\nHost b\n",
         "Host a\nHost b\n"},
        {"carriage returns before line feeds", "Host a\r\n    User x\r\n", "Host a\n    User x\n"},
        {"lone carriage return stays", "Host a\rb\n", "Host a\rb\n"},
        // A line whose own text ends in CR keeps its ending, or the next read would take
        // that CR for part of the ending.
        {"CR CR LF stays", "Host a\r\r\n    User x\r\n", "Host a\r\r\n    User x\n"},
        {"CR at the very end stays", "Host a\n# note\r", "Host a\n# note\r"},
        {"last line gains a line feed", "Host a\n    User x", "Host a\n    User x\n"},
        {"leading empty lines go, others stay", "\n\n\r\nHost a\n\n\nHost b\n\n",
         "Host a\n\n\nHost b\n\n"},
        {"bytes that are not UTF-8", "# caf\xE9\nHost \xFF\xFE\n" + block,
         "# caf\xE9\nHost \xFF\xFE\n"},
        {"NUL bytes", std::string("Host a\0b\n", 9), std::string("Host a\0b\n", 9)},
    };
    for (const auto& c : cases) EXPECT_EQ(remove_marked_block(c.text), c.expected) << c.name;
}

// A home folder whose `.ssh` exists already. Fields are initialised in the order declared, each
// path from the one before it, so they must not be reordered.
struct Home {
    TempDir dir;
    fs::path home = dir.path();
    fs::path ssh = home / ".ssh";
    fs::path config = ssh / "config";
    Home() { fs::create_directories(ssh); }
};

TEST(SshBlock, RemoveFromConfig) {
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"only the block", block, ""},
        {"block and hosts", block + "\nHost a\n    User x\n", "Host a\n    User x\n"},
        {"no block, normalised", "\nHost a\r\n", "Host a\n"},
        {"lone start marker", "# >>> vorn >>>\nHost a\n", "Host a\n"},
        {"not UTF-8", block + "\nHost \xFF\n", "Host \xFF\n"},
    };
    // A new `Home` per case keeps the file count below exact. The mode is set by hand because
    // `remove_ssh_block` passes 0600 to `atomic_replace`; finding 0644 afterwards shows that an
    // existing file keeps its own.
    for (const auto& c : cases) {
        Home h;
        write_text(h.config, c.before);
        ::chmod(h.config.c_str(), 0644);
        ASSERT_TRUE(remove_ssh_block(h.home)) << c.name;
        EXPECT_EQ(read_text(h.config), c.after) << c.name;
        EXPECT_EQ(mode_of(h.config), 0644u) << c.name;
        // Replaced whole: no temporary file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(h.ssh), fs::directory_iterator()), 1)
            << c.name;
    }
}

// Connecting and disconnecting over and over: writing the block again gives the same bytes,
// and removing it gives back what the user's file holds besides the block.
TEST(SshBlock, RewritesAreStable) {
    // Endings that could drift from one rewrite to the next. In `Host a\r\r\n` only the second CR
    // belongs to the ending. Written back with a plain line feed, the line would become `Host
    // a\r\n`, and the next read would drop the remaining CR too.
    const std::string cases[] = {
        "Host a\r\r\n    User x\r\r\n",
        "Host a\r\n# ends in CR\r",
        "Host a\n\r",
        "\r",
        "\r\r\n",
        " \n\t\n",
        "Host a\r\nMatch all\r\n\r\n",
        "\n\nHost a\r\n\r\n",
    };
    for (const std::string& user : cases) {
        Home h;
        write_text(h.config, user);
        // A file of white space alone gets the block alone.
        const std::string read = remove_marked_block(user);
        // The same rule as in `write_ssh_block`. `read` comes from the code under test, so this
        // test shows stability; what a single read yields is pinned by the table in
        // RemoveMarkedBlock.
        const std::string rest = trim(read).empty() ? std::string() : read;
        ASSERT_TRUE(write_ssh_block(h.home, "100.88.14.9"));
        const std::string written = read_text(h.config);
        EXPECT_EQ(written, rest.empty() ? block : block + "\n" + rest) << user;
        // The second write reads back block, empty line and rest. Cutting out the block leaves
        // that empty line first, and the stripping of leading line feeds takes it away, so
        // separators do not pile up.
        ASSERT_TRUE(write_ssh_block(h.home, "100.88.14.9"));
        EXPECT_EQ(read_text(h.config), written);
        ASSERT_TRUE(remove_ssh_block(h.home));
        EXPECT_EQ(read_text(h.config), rest);
        ASSERT_TRUE(remove_ssh_block(h.home));
        EXPECT_EQ(read_text(h.config), rest);
        // Once read, the user's own lines are what they were.
        EXPECT_EQ(remove_marked_block(rest), rest);
    }
    // Lines that only the normalising first read changes come back byte for byte.
    for (const std::string user : {"Host a\r\r\n", "# x\r", " \n\t\n", "Host a\rb\n"}) {
        // Only line feeds are stripped from the front: ` \n\t\n` starts with a space, so its blank
        // first line stays.
        EXPECT_EQ(remove_marked_block(block + "\n" + user), user);
    }
}

TEST(SshBlock, RemoveWithoutConfigCreatesNothing) {
    TempDir dir;
    // With no `.ssh`, and later with an empty one, there is no file to read, and
    // `remove_ssh_block` returns before it writes anything.
    ASSERT_TRUE(remove_ssh_block(dir.path()));
    EXPECT_FALSE(fs::exists(dir / ".ssh"));
    fs::create_directory(dir / ".ssh");
    ASSERT_TRUE(remove_ssh_block(dir.path()));
    EXPECT_FALSE(fs::exists(dir / ".ssh" / "config"));
}

TEST(SshBlock, RemoveThroughLinkKeepsTheLink) {
    Home h;
    fs::create_directories(h.home / "dotfiles");
    write_text(h.home / "dotfiles" / "ssh_config", block + "\nHost a\n");
    // A relative target is resolved from the folder of the link, hence the `../`. Renaming a new
    // file over `config` itself would turn the link into a plain file and leave the old block in
    // `dotfiles`.
    fs::create_symlink("../dotfiles/ssh_config", h.config);
    ASSERT_TRUE(remove_ssh_block(h.home));
    EXPECT_TRUE(fs::is_symlink(h.config));
    EXPECT_EQ(read_text(h.home / "dotfiles" / "ssh_config"), "Host a\n");
}

// A configuration that cannot be read is never taken for an empty one: it stays as it is,
// for root too.
TEST(SshBlock, UnreadableConfigFailsAndStaysUntouched) {
    Home h;
    // A folder in place of the file makes the read fail for root too, whom permission bits would
    // not stop. The file inside shows afterwards that the folder was not replaced.
    fs::create_directory(h.config);
    write_text(h.config / "keep", "x");
    const auto removed = remove_ssh_block(h.home);
    ASSERT_FALSE(removed);
    EXPECT_FALSE(removed.error().is_message());
    const auto written = write_ssh_block(h.home, "100.88.14.9");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), EISDIR) << written.error().text();
    EXPECT_EQ(read_text(h.config / "keep"), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(h.ssh), fs::directory_iterator()), 1);
}

// A file is no directory, so `ensure_key_folder` goes on to create `.ssh` and fails on the taken
// name; `write_ssh_block` returns there, before it reads a configuration.
TEST(SshBlock, KeyFolderThatIsAFileFails) {
    TempDir dir;
    write_text(dir / ".ssh", "not a folder");
    EXPECT_FALSE(write_ssh_block(dir.path(), "100.88.14.9"));
    EXPECT_EQ(read_text(dir / ".ssh"), "not a folder");
}

// Keys are made by the real ssh-keygen.
class SshKey : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path home = dir.path();
    fs::path ssh = home / ".ssh";
    SystemHost host;

    // The empty `-N` sets no passphrase and `-f` gives the path, so nothing is prompted for. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void keygen(const std::string& type, const std::string& name) {
        fs::create_directories(ssh);
        auto r = host.run_output(
            "ssh-keygen", {"-q", "-t", type, "-N", "", "-f", (ssh / name).string()}, std::nullopt);
        ASSERT_TRUE(r && r->success);
    }
};

TEST_F(SshKey, MakesANewPairOnce) {
    // The fixture makes no `.ssh`, so this call has to create the folder as well as the pair.
    auto key = ensure_ssh_key(host, home);
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(key->rfind("ssh-ed25519 ", 0), 0u) << *key;
    EXPECT_EQ(key->substr(key->size() - 12), " vorn-laptop");
    // The returned key is trimmed while the file ends in a line feed, so only the first
    // `key->size()` bytes are compared.
    EXPECT_EQ(*key, read_text(ssh / "id_ed25519.pub").substr(0, key->size()));
    EXPECT_EQ(mode_of(ssh), 0700u);
    EXPECT_EQ(mode_of(ssh / "id_ed25519"), 0600u);
    // No passphrase: the key opens with an empty one.
    auto check = host.run_output(
        "ssh-keygen", {"-y", "-P", "", "-f", (ssh / "id_ed25519").string()}, std::nullopt);
    ASSERT_TRUE(check && check->success) << check->stderr_text;

    // Now the loop in `ensure_ssh_key` finds both halves and returns early; a newly made pair
    // would give another key.
    auto again = ensure_ssh_key(host, home);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key);
}

// The order is that of the names in `ensure_ssh_key`, not of creation: the first case makes
// `id_rsa` first and still gets `id_ed25519`. A public key counts only if it is valid UTF-8 and
// has a private file beside it; otherwise the search goes on to the next name.
TEST(SshKeyChoice, TakesTheFirstWholePairInOrder) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>>
            pairs;  // type, file name (only the name counts; RSA keys are slow to make)
        std::vector<std::pair<const char*, std::string>> overwrite;
        const char* taken;
    } cases[] = {
        {"ed25519 first", {{"ed25519", "id_rsa"}, {"ed25519", "id_ed25519"}}, {}, "id_ed25519"},
        {"public key without private key passed over",
         {{"ecdsa", "id_ecdsa"}, {"ed25519", "id_rsa"}},
         {{"id_ed25519.pub", "ssh-ed25519 AAAA lonely\n"}},
         "id_ecdsa"},
        {"public key that is not text passed over",
         {{"ed25519", "id_rsa"}, {"ecdsa", "id_ecdsa"}},
         {{"id_ecdsa.pub", "ecdsa-sha2-nistp256 \xFF\xFE\n"}},
         "id_rsa"},
    };
    SystemHost host;
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path ssh = dir / ".ssh";
        fs::create_directories(ssh);
        for (const auto& [type, name] : c.pairs) {
            auto r = host.run_output("ssh-keygen",
                                     {"-q", "-t", type, "-N", "", "-f", (ssh / name).string()},
                                     std::nullopt);
            ASSERT_TRUE(r && r->success) << c.name;
        }
        // Overwriting comes after the keys are made, because the last case spoils a public key
        // that `ssh-keygen` has just written.
        for (const auto& [name, text] : c.overwrite) write_text(ssh / name, text);
        const auto files = std::distance(fs::directory_iterator(ssh), fs::directory_iterator());
        auto key = ensure_ssh_key(host, dir.path());
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(*key + "\n", read_text(ssh / (std::string(c.taken) + ".pub"))) << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(ssh), fs::directory_iterator()), files)
            << c.name << ": no key made";
    }
}

// A private id_ed25519 without its public half is never overwritten.
TEST_F(SshKey, ExistingPrivateKeyIsKept) {
    keygen("ed25519", "id_ed25519");
    fs::remove(ssh / "id_ed25519.pub");
    const auto private_key = read_text(ssh / "id_ed25519");
    // Without the public half the loop passes the pair over, and `ssh-keygen` is started on the
    // same path. It asks before overwriting a key, and with no standard input it gets no consent
    // and fails.
    auto key = ensure_ssh_key(host, home);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text().rfind("cannot make an SSH key: ", 0), 0u) << key.error().text();
    EXPECT_EQ(read_text(ssh / "id_ed25519"), private_key);
}

TEST(SshKeyCalls, KeygenArgumentsAndFailure) {
    TempDir dir;
    test::FakeHost host;
    const auto key = (dir / ".ssh" / "id_ed25519").string();
    const Args args = {"-q", "-t", "ed25519", "-N", "", "-C", "vorn-laptop", "-f", key};
    host.on("ssh-keygen", args, test::failed_output("  Saving key failed: disk full\n"));
    // The scripted failure ends the call before a public key is read, and the message holds the
    // tool's error text with the white space around it trimmed.
    auto r = ensure_ssh_key(host, dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot make an SSH key: Saving key failed: disk full");
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_FALSE(host.calls()[0].input);  // no standard input: nothing can answer a prompt
}

}  // namespace
}  // namespace vorn::core
