// Windows error codes in the system's own words, under wine. The texts are wine's message
// table, which words some codes differently from Windows ("Access denied." where Windows says
// "Access is denied."); what is checked is that they are the table's, whole and untrimmed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "fs_util.h"
#include "sync_lock.h"
#include "temp_dir.h"
#include "win_error.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using core::CoreError;

const struct {
    DWORD code;
    const char* text;
} system_texts[] = {
    {ERROR_ACCESS_DENIED, "Access denied. (os error 5)"},
    {ERROR_SHARING_VIOLATION, "Sharing violation. (os error 32)"},
    {ERROR_FILE_NOT_FOUND, "File not found. (os error 2)"},
    {ERROR_PATH_NOT_FOUND, "Path not found. (os error 3)"},
    {ERROR_ALREADY_EXISTS, "File already exists. (os error 183)"},
    {ERROR_DIR_NOT_EMPTY, "Directory is not empty. (os error 145)"},
};

TEST(WindowsErrorText, ACodeReadsAsTheSystemsMessageWithItsFullStop) {
    for (const auto& c : system_texts) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(CoreError::os(static_cast<int>(c.code)).text(), c.text);
        EXPECT_EQ(CoreError::os(static_cast<int>(c.code)).code(), static_cast<int>(c.code));
        EXPECT_EQ(core::windows_error(c.code).text(), c.text);
        ::SetLastError(c.code);
        EXPECT_EQ(core::last_windows_error().text(), c.text);
        // As the C++ library reports what Windows said.
        EXPECT_EQ(
            CoreError::os(std::error_code(static_cast<int>(c.code), std::system_category())).text(),
            c.text);
    }
    // A code the table lacks still names its number.
    EXPECT_EQ(CoreError::os(99999).text(), "Windows error (os error 99999)");
}

// The C runtime's errno values are not Windows codes: errno 32 is a broken pipe, Windows
// error 32 a sharing violation. They keep the C library's words.
TEST(WindowsErrorText, TheCRuntimesErrnoKeepsItsOwnWords) {
    EXPECT_EQ(CoreError::os(std::make_error_code(std::errc::broken_pipe)).text(),
              "Broken pipe (os error 32)");
    EXPECT_EQ(CoreError::os(std::make_error_code(std::errc::not_a_directory)).text(),
              "Not a directory (os error 20)");
    errno = EPIPE;
    EXPECT_EQ(CoreError::from_errno().text(), "Broken pipe (os error 32)");
}

// The sync lock reports what Windows said about its file, and about its folder what the C++
// library's folder maker said (it reports the C runtime's errno there).
TEST(WindowsErrorText, TheSyncLockGivesTheSystemsWords) {
    TempDir dir;
    fs::create_directories(dir / "config" / "sync.lock");
    const auto locked = core::SyncLock::acquire(dir / "config");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().text(), "Access denied. (os error 5)");

    write_text(dir / "a-file", "");
    const auto under_a_file = core::SyncLock::acquire(dir / "a-file" / "config");
    ASSERT_FALSE(under_a_file);
    EXPECT_EQ(under_a_file.error().text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vorn::test
