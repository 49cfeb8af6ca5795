// libarchive is loaded only where an archive is read: the command's start maps none of it,
// and a program without it linked still unpacks a real .tar.gz through it.
#include <gtest/gtest.h>

#include "folders.h"
#include "system_host.h"
#include "tar_gz.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

// The dynamic loader's own account of every library it maps, on standard error.
CommandOutput run_traced(const std::string& program, const std::vector<std::string>& args) {
    test::ScopedEnv trace("LD_DEBUG", "files");
    auto out = SystemHost().run_output(program, args, std::nullopt);
    EXPECT_TRUE(out) << program;
    return out ? *out : CommandOutput{};
}

TEST(ArchiveLoading, TheVersionLineMapsNoArchiveLibrary) {
    const auto out = run_traced((test::build_dir() / "cli/vorn-cli").string(), {"version"});
    ASSERT_TRUE(out.success) << out.stderr_text;
    ASSERT_NE(out.stderr_text.find("libc.so"), std::string::npos) << "the loader traced nothing";
    for (const char* lib : {"libarchive", "libxml2", "libicu"})
        EXPECT_EQ(out.stderr_text.find(lib), std::string::npos) << lib << " was mapped";
}

TEST(ArchiveLoading, AnUnlinkedProgramUnpacksThroughTheLoadedLibrary) {
    test::TempDir root;
    const fs::path archive = root / "mutagen.tar.gz";
    test::write_text(archive, test::make_tar_gz({
                                  test::TarEntry::file("mutagen", "#!/bin/sh\necho 0.18.1\n"),
                                  test::TarEntry::file("mutagen-agents.tar.gz", "agents"),
                              }));
    const fs::path tools = root / "tools";
    fs::create_directories(tools);
    const auto out = run_traced((test::build_dir() / "tests/vorn_unpack_probe").string(),
                                {archive.string(), test::sha256sum(archive), tools.string()});
    ASSERT_TRUE(out.success) << out.stderr_text;
    EXPECT_NE(out.stderr_text.find("libarchive"), std::string::npos);
    EXPECT_EQ(test::read_text(tools / "mutagen"), "#!/bin/sh\necho 0.18.1\n");
    EXPECT_EQ(test::read_text(tools / "mutagen-agents.tar.gz"), "agents");
}

}  // namespace
}  // namespace vorn::core
