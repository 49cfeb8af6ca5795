/*
 * Tests how Mutagen gets installed, without a network: FakeHost answers for the `mutagen` and
 * `curl` programs, and small archives built in a temporary folder stand in for the download. The
 * MutagenInstall tests drive install_mutagen up to the point where curl fails, checking which step
 * runs first and what is left on disk. The MutagenUnpack tests call unpack_mutagen directly, with
 * the digest computed from the archive just written, so that a refusal comes from the contents
 * unless the digest is altered on purpose. Files are compared byte for byte, and folders by their
 * full listing.
 */
#include "mutagen_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_host.h"
#include "folders.h"
#include "settings.h"
#include "tar_gz.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::FakeHost;
using test::ok_output;
using test::TarEntry;
const auto entry = TarEntry::file;
const auto folder = TarEntry::folder;
const auto link = TarEntry::symlink;
const auto hard_link = TarEntry::hardlink;

const std::string program_script = "#!/bin/sh\necho 0.18.1\n";
// The length is given because the text holds a zero byte, at which a plain C string would end; all
// 18 bytes must survive unpacking.
const std::string agents_bytes = std::string("\x1f\x8b agents \0 bundle", 18);

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// set-id and sticky bits too, so comparing with 0755 also shows that none of them is set. A
// missing file gives 0.
unsigned mode_of(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sorted because directory_iterator promises no order, while the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Fails every write with EPIPE, as a closed pipe would, to show that install_mutagen stops when
// its first message cannot be written.
class RefusingSink final : public TextSink {
  public:
    Status write(std::string_view) override { return CoreError::os(EPIPE); }
};

TEST(MutagenRelease, ThePinnedReleaseNamesThisBuildsArchive) {
    const MutagenRelease r = pinned_mutagen_release();
    EXPECT_EQ(r.version, "0.18.1");
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(r.platform, "linux_amd64");
    EXPECT_EQ(r.program, "mutagen");
#endif
    EXPECT_EQ(mutagen_download_address(r),
              std::string(settings::mutagen_download_base) +
                  "/mutagen-io/mutagen/releases/download/v0.18.1/mutagen_" + r.platform +
                  "_v0.18.1.tar.gz");
    ASSERT_EQ(r.digests.size(), 6u);
    for (const auto& [platform, digest] : r.digests) {
        // A SHA-256 is 256 bits, 4 to a hexadecimal digit, hence 64 characters. Only the form of
        // the digests is checked here, not their values.
        EXPECT_EQ(digest.size(), 64u) << platform;
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << platform;
    }
}

// Members are initialised in the order they are declared: `home` needs `dir`, and `tools` needs
// `home`, so they must not be reordered. `home` is only a path at first; tests rely on its absence
// to see whether anything was created.
class MutagenInstall : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path tools = bin_dir(home);
    test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
    FakeHost host;
    BufferSink sink;
};

TEST_F(MutagenInstall, AWorkingMutagenAnywhereOnPathIsEnough) {
    // The version differs from the pinned 0.18.1 on purpose: a program that starts is accepted
    // whatever version it reports.
    host.on("mutagen", {"version"}, ok_output("0.16.0\n"));
    ASSERT_TRUE(install_mutagen(host, home, sink));
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].input, std::nullopt);
    EXPECT_EQ(sink.text(), "");
    EXPECT_FALSE(fs::exists(home));
}

TEST_F(MutagenInstall, DownloadsWithExactlyTheSixArguments) {
    // A `mutagen` that is found but exits with 1 does not count as working, so the install goes
    // ahead.
    host.on("mutagen", {"version"}, test::failed_output("broken", 1));
    // The blank lines around curl's message must be gone from the error text expected below.
    host.on_any("curl",
                test::failed_output("\ncurl: (22) The requested URL returned error: 404\n\n", 22));
    const Status s = install_mutagen(host, home, sink);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(),
              "downloading Mutagen failed: curl: (22) The requested URL returned error: 404");
    EXPECT_EQ(sink.text(), "  Installing Mutagen 0.18.1\n");
    const auto curl = host.calls_of("curl");
    ASSERT_EQ(curl.size(), 1u);
    EXPECT_EQ(curl[0].args,
              (Args{"-fsSL", "--retry", "2", "-o", (tools / "mutagen.tar.gz.part").string(),
                    mutagen_download_address(pinned_mutagen_release())}));
    EXPECT_EQ(curl[0].input, std::nullopt);
    // The tools folder is made before curl runs, since curl writes its file there; it stays empty
    // because the fake curl writes nothing.
    EXPECT_TRUE(fs::is_directory(tools));
    EXPECT_TRUE(fs::is_empty(tools));
}

TEST_F(MutagenInstall, WithoutCurlTheDownloadFailsWithItsNotFoundText) {
    const Status s = install_mutagen(host, home, sink);  // neither mutagen nor curl is there
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "downloading Mutagen failed: curl: not found");
}

// Here curl does not start at all, which is different from curl running and failing: the system's
// error code comes through unchanged, without the "downloading Mutagen failed" text.
TEST_F(MutagenInstall, ACurlThatCannotStartIsTheOperatingSystemError) {
    fs::create_directories(tools);
    test::write_text(tools / "mutagen.tar.gz.part", "left over");
    host.on_any("curl",
                [](const test::Call&) -> Result<CommandOutput> { return CoreError::os(EACCES); });
    const Status s = install_mutagen(host, home, sink);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code(), EACCES);
    EXPECT_TRUE(fs::exists(tools / "mutagen.tar.gz.part"));  // nothing is removed
}

// Goes through the steps before the download in order: the platform is looked up before anything
// is written, the message is written before the folder is made, and the folder is made before curl
// is called.
TEST_F(MutagenInstall, EarlyFailuresWriteNothing) {
    MutagenRelease other = pinned_mutagen_release();
    other.platform = "plan9_mips";
    Status s = install_mutagen(host, home, sink, other);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "no file sync build for plan9_mips");
    EXPECT_EQ(sink.text(), "");

    RefusingSink refusing;
    s = install_mutagen(host, home, refusing);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code(), EPIPE);

    EXPECT_FALSE(fs::exists(home));
    EXPECT_TRUE(host.calls_of("curl").empty());

    test::write_text(dir / "file", "");  // a home below a file: the tools folder cannot be made
    s = install_mutagen(host, dir / "file" / "home", sink);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code(), ENOTDIR);
    EXPECT_TRUE(host.calls_of("curl").empty());
}

class MutagenUnpack : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(tools); }
    // Writes the archive and returns its digest.
    std::string archive(const std::vector<TarEntry>& entries) {
        // Each call overwrites the same file, so a digest is good only until the next call.
        test::write_text(file, test::make_tar_gz(entries));
        return test::sha256sum(file);
    }

    test::TempDir dir;
    fs::path tools = dir / "tools";
    fs::path file = dir / "download.tar.gz";
};

TEST_F(MutagenUnpack, TakesTheProgramAndAgentsFlatFromAnyFolder) {
    const std::string digest =
        archive({folder("mutagen_linux_amd64_v0.18.1/"),
                 entry("mutagen_linux_amd64_v0.18.1/mutagen", program_script),
                 entry("mutagen-agents.tar.gz", agents_bytes), entry("LICENSE", "MIT"),
                 entry("README.md", "readme")});
    ASSERT_TRUE(unpack_mutagen(file, digest, tools, "mutagen"));
    EXPECT_EQ(names_in(tools), (std::vector<std::string>{"mutagen", "mutagen-agents.tar.gz"}));
    EXPECT_EQ(test::read_text(tools / "mutagen"), program_script);
    EXPECT_EQ(test::read_text(tools / "mutagen-agents.tar.gz"), agents_bytes);
    EXPECT_EQ(mode_of(tools / "mutagen"), 0755u);
    EXPECT_EQ(mode_of(tools / "mutagen-agents.tar.gz"), 0644u);
}

TEST_F(MutagenUnpack, AWindowsArchiveNeedsItsExe) {
    const std::string digest =
        archive({entry("mutagen.exe", "MZ"), entry("mutagen-agents.tar.gz", agents_bytes)});
    ASSERT_TRUE(unpack_mutagen(file, digest, tools, "mutagen.exe"));
    EXPECT_EQ(test::read_text(tools / "mutagen.exe"), "MZ");
    // A second, empty folder, so that the mutagen.exe placed above plays no part. The same archive
    // now fails because the other program name is asked for.
    test::TempDir other;
    const Status s = unpack_mutagen(file, digest, other.path(), "mutagen");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "the Mutagen download has no mutagen binary");
}

TEST_F(MutagenUnpack, ADigestOffByOneCharacterInstallsNothing) {
    test::write_text(tools / "mutagen", "#!/bin/sh\nexit 3\n");
    const std::string digest = archive({entry("mutagen", program_script)});
    std::string wrong = digest;
    // Picks a character that differs from the one there, so the digest is wrong whatever the
    // archive hashes to.
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    const Status s = unpack_mutagen(file, wrong, tools, "mutagen");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "the Mutagen download does not match its checksum (got " + digest +
                                    "); nothing was installed");
    // The program that was there before is neither replaced nor removed.
    EXPECT_EQ(test::read_text(tools / "mutagen"), "#!/bin/sh\nexit 3\n");
    EXPECT_EQ(names_in(tools), std::vector<std::string>{"mutagen"});
}

TEST_F(MutagenUnpack, OnlyPlainFilesOfTheExpectedNamesAreTaken) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    // In each case something resembles the program, or only the agents are there, but no regular
    // file has `mutagen` as the last part of its path. For "mutagen/.." that last part is "..".
    const struct {
        const char* what;
        std::vector<TarEntry> entries;
    } cases[] = {
        {"only the agents", {entry("mutagen-agents.tar.gz", agents_bytes)}},
        {"a folder named mutagen",
         {folder("mutagen/"), entry("mutagen-agents.tar.gz", agents_bytes)}},
        {"a link named mutagen", {link("mutagen", (outside / "target").string())}},
        {"a hard link named mutagen",
         {entry("x/other", program_script), hard_link("mutagen", "x/other")}},
        {"a name that only ends alike",
         {entry("not-mutagen", program_script), entry("mutagen.sh", program_script)}},
        {"a parent component", {entry("mutagen/..", program_script)}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that nothing left by one can affect the next.
        test::TempDir t;
        const std::string digest = archive(c.entries);
        const Status s = unpack_mutagen(file, digest, t.path(), "mutagen");
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().text(), "the Mutagen download has no mutagen binary") << c.what;
        EXPECT_TRUE(fs::is_empty(t.path())) << c.what;  // no member placed, no temporary file left
    }
    // The link case points in here; a file would show that something was written through it.
    EXPECT_TRUE(fs::is_empty(outside));
}

// Only the last part of a member's path counts, so "../../mutagen" lands as tools/mutagen and is
// then replaced by the later absolute entry. "mutagen-agents.tar.gz/../../x" ends in x and is
// therefore ignored, although it begins with a wanted name.
TEST_F(MutagenUnpack, EscapingPathsLandFlatInTheToolsFolder) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const std::string digest = archive({
        entry("../../mutagen", "first"),
        entry((outside / "mutagen").string(),
              program_script),  // an absolute path: the later one wins
        entry("../mutagen-agents.tar.gz", agents_bytes),
        entry("../escape.txt", "escaped"),
        entry((outside / "abs.txt").string(), "escaped"),
        entry("mutagen-agents.tar.gz/../../x", "escaped"),
    });
    ASSERT_TRUE(unpack_mutagen(file, digest, tools, "mutagen"));
    EXPECT_EQ(names_in(tools), (std::vector<std::string>{"mutagen", "mutagen-agents.tar.gz"}));
    EXPECT_EQ(test::read_text(tools / "mutagen"), program_script);
    EXPECT_TRUE(fs::is_empty(outside));
    // Lists the parent folder as well, where a "../" entry would have landed had its path been
    // followed.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"download.tar.gz", "outside", "tools"}));
}

TEST_F(MutagenUnpack, AnUnreadableArchivePlacesNothing) {
    std::string noise(300000, '\0');  // does not compress, so half the archive is half a member
    std::uint32_t x = 12345;
    // The unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of
    // such a generator repeat after a short cycle.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    const std::string whole = test::make_tar_gz(
        {entry("mutagen-agents.tar.gz", noise), entry("mutagen", program_script)});
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not gzip", "plain text, not an archive"},
        {"cut short", whole.substr(0, whole.size() / 2)},
    };
    for (const auto& c : cases) {
        test::write_text(file, c.bytes);
        // The digest is taken from the damaged bytes, so the checksum matches and it is reading
        // the archive that must fail.
        const Status s = unpack_mutagen(file, test::sha256sum(file), tools, "mutagen");
        ASSERT_FALSE(s) << c.what;
        EXPECT_FALSE(s.error().text().empty());
        EXPECT_TRUE(fs::is_empty(tools)) << c.what << ": " << s.error().text();
    }
    // The digest is wrong too, yet ENOENT is expected: a file that cannot be opened is reported
    // before any comparison.
    const Status missing = unpack_mutagen(dir / "none.tar.gz", "00", tools, "mutagen");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ENOENT);
}

}  // namespace
}  // namespace vorn::core
