// Atomic replacement: a write that fails part-way leaves the old file whole, and a finished
// one swaps the file by rename, so a reader holds either the old bytes or the new ones.
#include "fs_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "temp_dir.h"

namespace vorn::core {
namespace {

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(AtomicReplace, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporary) {
    test::TempDir t;
    const fs::path file = t / "laptop.json";
    const std::string old_bytes = "{\"server\":\"vorn\"}\n";
    test::write_text(file, old_bytes);
    fs::permissions(file, fs::perms(0640));
    // A file-size limit stops the write after its first 4 KiB, as a full disk would.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(90);
        auto r = atomic_replace(file, std::string(1 << 16, 'x'));
        ::_exit(r.ok() ? 0 : (r.error().code() == EFBIG ? 1 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: reported success; 2: another error";
    EXPECT_EQ(test::read_text(file), old_bytes);
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"laptop.json"});
}

TEST(AtomicReplace, TheFileIsSwappedByRenameKeepingItsMode) {
    test::TempDir t;
    const fs::path file = t / "config";
    test::write_text(file, "old\n");
    fs::permissions(file, fs::perms(0604));
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // A reader that opened the old file keeps reading the old bytes: no write went into it.
    std::ifstream reader(file);
    ASSERT_TRUE(atomic_replace(file, "new\n").ok());
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    std::string seen;
    std::getline(reader, seen);
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(test::read_text(file), "new\n");
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"config"});

    // A new file gets the mode asked for, whatever the umask would give.
    ASSERT_TRUE(atomic_replace(t / "fresh", "x", fs::perms(0640)).ok());
    EXPECT_EQ(mode_of(t / "fresh"), 0640u);
}

TEST(SyncedFile, CreatesOrEmptiesWithItsModeAndNeverWritesThroughALink) {
    test::TempDir t;
    const fs::path file = t / ".vorn.new";
    ASSERT_TRUE(write_synced_file(file, "a longer first text", fs::perms(0755)).ok());
    EXPECT_EQ(mode_of(file), 0755u);
    fs::permissions(file, fs::perms(0600));
    ASSERT_TRUE(write_synced_file(file, "short", fs::perms(0755)).ok());
    EXPECT_EQ(test::read_text(file), "short");
    EXPECT_EQ(mode_of(file), 0755u);

    // A link planted under the name fails the write; its target is left alone.
    test::write_text(t / "target", "theirs");
    fs::remove(file);
    fs::create_symlink(t / "target", file);
    auto r = write_synced_file(file, "ours", fs::perms(0755));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ELOOP);
    EXPECT_EQ(test::read_text(t / "target"), "theirs");
}

}  // namespace
}  // namespace vorn::core
