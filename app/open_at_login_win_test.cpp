// Start at sign-in with wine's real `reg`: the entry it writes is the one Windows reads at
// sign-in, the program's path in quotes (here with a space and outside ASCII) and --hidden.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "desktop_prefs.h"
#include "path_text.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The entry's value as Windows reads it, none when there is no entry.
std::optional<std::wstring> run_entry() {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, run_key, L"vorn", RRF_RT_REG_SZ, nullptr, nullptr,
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, run_key, L"vorn", RRF_RT_REG_SZ, nullptr, value.data(),
                       &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(size / sizeof(wchar_t) - 1);
    return value;
}

TEST(OpenAtLoginWin, RegAddsQueriesAndDeletesTheRunEntry) {
    core::SystemHost host;
    TempDir home;
    const fs::path program = home.path() / core::path_from_utf8("Program Files") /
                             core::path_from_utf8("Zo\xC3\xAB") / "vorn-laptop-app.exe";
    const auto os = core::Os::Windows;
    ASSERT_TRUE(app::set_open_at_login(host, home.path(), os, program, false));
    EXPECT_FALSE(run_entry());
    EXPECT_FALSE(app::open_at_login_enabled(host, home.path(), os));

    auto on = app::set_open_at_login(host, home.path(), os, program, true);
    ASSERT_TRUE(on) << on.error().text();
    EXPECT_EQ(run_entry(), L"\"" + program.wstring() + L"\" --hidden");
    EXPECT_TRUE(app::open_at_login_enabled(host, home.path(), os));
    // Again: the entry is replaced, not refused.
    ASSERT_TRUE(app::set_open_at_login(host, home.path(), os, program, true));

    auto off = app::set_open_at_login(host, home.path(), os, program, false);
    ASSERT_TRUE(off) << off.error().text();
    EXPECT_FALSE(run_entry());
    EXPECT_FALSE(app::open_at_login_enabled(host, home.path(), os));
    // Turning off what is off changes nothing and succeeds.
    EXPECT_TRUE(app::set_open_at_login(host, home.path(), os, program, false));
}

}  // namespace
}  // namespace vorn::test
