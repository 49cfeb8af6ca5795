// Installing Mutagen with the real curl from file:// addresses and archives made here.
#include "mutagen_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "folders.h"
#include "fs_util.h"
#include "standins.h"
#include "system_host.h"
#include "tar_gz.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::TarEntry;

// Checks install_mutagen by what it leaves on disk, prints and returns. The fixture's publish
// packs tar entries into an archive under a temporary root and returns a release whose address and
// digest match it. A test passes that release, or a changed copy, to install_mutagen and then
// inspects the tools folder. The script below succeeds only for the argument version, which is
// enough to show that an installed program runs.
const std::string working = "#!/bin/sh\n[ \"$1\" = version ] && echo 0.18.1\n";
const std::string agents = "agents bundle bytes";

// Uses lstat, so a link would show its own bits and not its target's. The mask drops the file
// type, which lets a regular file compare equal to 0755; a failed lstat gives 0.
unsigned mode_of(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Everything under `root` except the tools folder and the folders leading to it.
std::map<std::string, std::string> outside_tools(const fs::path& root, const fs::path& tools) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        // Folders above the tools folder are skipped because an install may create them, but the
        // walk still goes down into them, so a stray file beside the tools folder is recorded.
        if (path_within(p, tools) || path_within(tools, p)) continue;
        // Links are tested first because is_directory follows them, and a link to a folder would
        // be noted as a plain folder.
        if (it->is_symlink())
            out[p] = "link " + fs::read_symlink(p).string();
        else if (it->is_directory())
            out[p] = "folder";
        else
            out[p] = test::read_text(p);
    }
    return out;
}

class MutagenDownload : public ::testing::Test {
  protected:
    // Publishes the archive where a release points and returns that release with its digest.
    MutagenRelease publish(const std::vector<TarEntry>& entries, const std::string& name = "one") {
        MutagenRelease r = pinned_mutagen_release();
        fs::create_directories(releases / name);
        r.address_template = "file://" + (releases / name).string() + "/mutagen_{1}_v{0}.tar.gz";
        const fs::path file =
            releases / name / ("mutagen_" + r.platform + "_v" + r.version + ".tar.gz");
        test::write_text(file, test::make_tar_gz(entries));
        // The platform's digest goes last because the failure test alters digests.back(). The
        // entry before it means the digest has to be chosen by platform name.
        r.digests = {{"darwin_amd64", std::string(64, '0')}, {r.platform, test::sha256sum(file)}};
        r.program = "mutagen";
        return r;
    }

    // Members are initialised in this order, and the paths below are computed from root, so root
    // has to stay first.
    test::TempDir root;
    fs::path home = root / "home";
    fs::path tools = bin_dir(home);
    fs::path releases = root / "releases";
    test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
    test::Standins standins{{}};
    SystemHost host;
    BufferSink sink;
};

TEST_F(MutagenDownload, InstallsThenCountsAsInstalled) {
    const auto release = publish(
        {TarEntry::folder("mutagen_v0.18.1/"), TarEntry::file("mutagen_v0.18.1/mutagen", working),
         TarEntry::file("mutagen-agents.tar.gz", agents), TarEntry::file("../../escape.txt", "x"),
         TarEntry::file((root / "absolute.txt").string(), "x"),
         TarEntry::symlink("mutagen_v0.18.1/link", "/etc/passwd")});
    const auto before = outside_tools(root.path(), tools);
    // As at a program's start: the tools folder is on PATH before anything is installed there.
    test::ScopedEnv with_tools("PATH", (tools.string() + ":/usr/bin:/bin").c_str());

    const Status s = install_mutagen(host, home, sink, release);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(sink.text(), "  Installing Mutagen 0.18.1\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tools)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mutagen", "mutagen-agents.tar.gz"}));
    EXPECT_EQ(mode_of(tools / "mutagen"), 0755u);
    EXPECT_EQ(test::read_text(tools / "mutagen-agents.tar.gz"), agents);
    EXPECT_EQ(outside_tools(root.path(), tools), before);

    // The program it holds runs, and is found by name from now on.
    auto probe = host.run_output("mutagen", {"version"}, std::nullopt);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->success) << probe->stderr_text;
    BufferSink again;
    // The release can still be downloaded, so success alone would prove little; the empty output
    // shows that this run stopped before announcing an install.
    ASSERT_TRUE(install_mutagen(host, home, again, release));
    EXPECT_EQ(again.text(), "");
}

TEST_F(MutagenDownload, AHalfInstalledToolIsReplaced) {
    fs::create_directories(tools);
    // This is longer than the new archive, so a download that resumed it or overwrote it without
    // truncating would fail the checksum.
    test::write_text(tools / "mutagen.tar.gz.part", std::string(100000, 'j'));
    test::write_text(tools / "mutagen", "#!/bin/sh\nexit 1\n");
    fs::permissions(tools / "mutagen", fs::perms(0644));
    const auto release = publish(
        {TarEntry::file("mutagen", working), TarEntry::file("mutagen-agents.tar.gz", agents)});

    const Status s = install_mutagen(host, home, sink, release);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(test::read_text(tools / "mutagen"), working);
    EXPECT_EQ(mode_of(tools / "mutagen"), 0755u);
    EXPECT_FALSE(fs::exists(tools / "mutagen.tar.gz.part"));
}

TEST_F(MutagenDownload, FailuresDeleteThePartialFileAndKeepWhatWasThere) {
    const std::string old_program = "#!/bin/sh\nexit 1\n";
    const auto good = publish({TarEntry::file("mutagen", working)});
    MutagenRelease mismatch = good;
    std::string& digest = mismatch.digests.back().second;
    const std::string real = digest;
    // Index 63 is the last of 64 hex digits. A 0 becomes 1 and anything else becomes 0, so an
    // ending of 7 turns into 0 and the digest always differs.
    digest[63] = digest[63] == '0' ? '1' : '0';
    MutagenRelease absent = good;
    absent.address_template = "file://" + (root / "nowhere").string() + "/{1}.tar.gz";

    // The third release is published as "two" because a second archive in folder "one" would
    // overwrite the file that the mismatch case downloads.
    const struct {
        const char* what;
        MutagenRelease release;
        std::string error_start;
    } cases[] = {
        {"digest", mismatch,
         "the Mutagen download does not match its checksum (got " + real +
             "); nothing was installed"},
        {"download", absent, "downloading Mutagen failed: curl: (37) "},
        {"no program", publish({TarEntry::file("mutagen-agents.tar.gz", agents)}, "two"),
         "the Mutagen download has no mutagen binary"},
    };
    for (const auto& c : cases) {
        fs::create_directories(tools);
        test::write_text(tools / "mutagen", old_program);
        test::write_text(tools / "mutagen.tar.gz.part", "left from before");
        BufferSink out;
        const Status s = install_mutagen(host, home, out, c.release);
        ASSERT_FALSE(s) << c.what;
        EXPECT_TRUE(s.error().text().starts_with(c.error_start))
            << c.what << ": " << s.error().text();
        EXPECT_EQ(test::read_text(tools / "mutagen"), old_program) << c.what;
        EXPECT_FALSE(fs::exists(tools / "mutagen.tar.gz.part")) << c.what;
        // In the last case the archive does hold this file, so its absence shows that an archive
        // without the program installs nothing.
        EXPECT_FALSE(fs::exists(tools / "mutagen-agents.tar.gz")) << c.what;
    }
}

TEST_F(MutagenDownload, AWorkingMutagenOnPathLeavesEverythingAlone) {
    standins.add_script("mutagen", "#!/bin/sh\n[ \"$1\" = version ] && echo 0.17.2\n");
    // The script reports 0.17.2, not the pinned 0.18.1, and still counts as installed. The address
    // leads nowhere, so success means no download was needed.
    MutagenRelease unreachable = pinned_mutagen_release();
    unreachable.address_template = "file:///nonexistent/{1}";
    const Status s = install_mutagen(host, home, sink, unreachable);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(sink.text(), "");
    EXPECT_FALSE(fs::exists(home));
}

}  // namespace
}  // namespace vorn::core
