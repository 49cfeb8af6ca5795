// The Mutagen download unpacked by the Windows reader (zlib and our tar headers), from
// archives the build machine's GNU tar made in GNU and pax formats.
#include <gtest/gtest.h>

#include "archive_reader.h"
#include "fs_util.h"
#include "mutagen_install.h"
#include "sha256.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// The archives are looked up in the build tree, so they must exist there before these tests run.
fs::path archive(const std::string& name) {
    return build_dir() / "tests" / "windows" / "archives" / name;
}

// Each digest is taken from the very archive being unpacked, so the checksum always matches and a
// failure here points at the reading or the choice of members.
TEST(WindowsUnpack, TakesTheProgramFromAnyFolderAndSkipsLinksAndOthers) {
    for (const char* name : {"mutagen-gnu.tar.gz", "mutagen-pax.tar.gz"}) {
        // A fresh folder for each archive keeps files unpacked from the GNU one from satisfying
        // the checks on the pax one.
        TempDir tools;
        const std::string digest = core::sha256_hex(read_text(archive(name)));
        const auto r = core::unpack_mutagen(archive(name), digest, tools.path());
        ASSERT_TRUE(r.ok()) << name << ": " << r.error().text();
        EXPECT_EQ(read_text(tools / "mutagen.exe"), "MZ program") << name;
        EXPECT_EQ(read_text(tools / "mutagen-agents.tar.gz"), "agents") << name;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tools.path()))
            names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before the comparison.
        // Comparing the whole list also catches any extra file left behind.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"mutagen-agents.tar.gz", "mutagen.exe"}));
    }
}

TEST(WindowsUnpack, AWrongDigestOrADamagedArchiveInstallsNothing) {
    TempDir tools;
    // This earlier program must survive both refusals below; the last line of the test reads it
    // back.
    write_text(tools / "mutagen.exe", "old");
    const std::string digest = core::sha256_hex(read_text(archive("mutagen-gnu.tar.gz")));
    std::string wrong = digest;
    // The replacement always differs from the digit it replaces and the length stays the same: a
    // leading 'a' becomes '0', a leading '0' becomes '1'.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const auto mismatch = core::unpack_mutagen(archive("mutagen-gnu.tar.gz"), wrong, tools.path());
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().text(), "the Mutagen download does not match its checksum (got " +
                                           digest + "); nothing was installed");
    // The digest is the cut archive's own, so the checksum passes and the refusal has to come from
    // reading the archive.
    const std::string cut = core::sha256_hex(read_text(archive("mutagen-cut.tar.gz")));
    const auto damaged = core::unpack_mutagen(archive("mutagen-cut.tar.gz"), cut, tools.path());
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().text(), core::kArchiveUnreadable);
    EXPECT_EQ(read_text(tools / "mutagen.exe"), "old");
}

}  // namespace
}  // namespace vorn::test
