// The system's folder picker under wine: shown with its title, closed from outside as a user
// would.
#include "folder_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "real_parts.h"
#include "temp_dir.h"
#include "testdata/message_pump.h"
#include "wide_text.h"

namespace vorn::shell::win {
namespace {

// Runs the picker on this thread while another finds it by its title and calls `act` on it.
// A picker that is not found, or that `act` leaves open, is cancelled, so the test ends.
std::optional<std::string> pick_and(const std::string& title, std::function<void(HWND)> act) {
    const DWORD picker_thread = ::GetCurrentThreadId();
    std::atomic<bool> found = false, closed = false;
    std::thread user([&] {
        const std::wstring wide = core::wide_from_utf8(title);
        HWND dialog = nullptr;
        found = test::pump_until([&] {
            dialog = ::FindWindowW(nullptr, wide.c_str());
            return dialog && ::IsWindowVisible(dialog);
        });
        if (found) act(dialog);
        if (test::pump_until([&] { return closed.load(); })) return;
        ::EnumThreadWindows(
            picker_thread,
            [](HWND w, LPARAM) -> BOOL {
                ::PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
                return TRUE;
            },
            0);
    });
    auto picked = pick_folder(nullptr, title);
    closed = true;
    user.join();
    EXPECT_TRUE(found) << "no window titled " << title;
    return picked;
}

TEST(FolderDialog, ShownWithItsTitleAndCancelledIsNothing) {
    VORN_REQUIRE_PART(test::display_missing());
    // ASCII: wine under Xvfb takes 11 s over the first window title of a process that is not.
    const std::string title = "Code folder on this laptop";
    EXPECT_EQ(pick_and(title, [](HWND d) { ::PostMessageW(d, WM_COMMAND, IDCANCEL, 0); }),
              std::nullopt);
    EXPECT_EQ(pick_and(title, [](HWND d) { ::PostMessageW(d, WM_CLOSE, 0, 0); }), std::nullopt);
}

HWND visible_edit(HWND dialog) {
    HWND found = nullptr;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t name[16] = {};
            ::GetClassNameW(child, name, 16);
            if (std::wstring_view(name) != L"Edit" || !::IsWindowVisible(child)) return TRUE;
            *reinterpret_cast<HWND*>(out) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Wine's picker takes a folder typed into its name box, as Windows' does.
TEST(FolderDialog, TheChosenFolderIsItsPath) {
    VORN_REQUIRE_PART(test::display_missing());
    test::TempDir t;
    const std::filesystem::path folder = t / "code folder caf\xC3\xA9";
    std::filesystem::create_directory(folder);
    const auto picked = pick_and("Pick a folder", [&](HWND d) {
        HWND name = visible_edit(d);
        ASSERT_TRUE(name);
        ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
        ::PostMessageW(d, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(picked, core::utf8_from_wide(folder.native()));
}

}  // namespace
}  // namespace vorn::shell::win
