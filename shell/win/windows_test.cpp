// Windows under wine with the stand-in runtime: hidden start, showing and focus, close requests
// and destruction, and sizes in logical pixels.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "standin_run.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

using WinShellDpi = StandInTest;
using WinShellWindows = StandInTest;

using shell::WindowEvent;
using shell::WindowEventKind;

bool logged(const webview2::View& view, const std::string& entry) {
    return std::find(view.log.begin(), view.log.end(), entry) != view.log.end();
}

TEST_F(WinShellWindows, AHiddenWindowAndItsViewShowAndHideTogether) {
    shell::AppConfig config = shell_test_config();
    config.main_window.visible = false;
    StandInRun shell(config);
    auto code = shell.run([](StandInRun& s) {
        HWND main = s.control().view(0).parent;
        EXPECT_FALSE(IsWindowVisible(main));
        EXPECT_FALSE(s.control().view(0).visible);
        s.on_ui([&] { EXPECT_FALSE(s.app().is_window_visible("main")); });

        s.on_ui([&] { ASSERT_TRUE(s.app().show_window("main")); });
        EXPECT_TRUE(IsWindowVisible(main));
        EXPECT_TRUE(s.control().view(0).visible);
        s.on_ui([&] { ASSERT_TRUE(s.app().hide_window("main")); });
        EXPECT_FALSE(IsWindowVisible(main));
        EXPECT_FALSE(s.control().view(0).visible);

        // Minimised, the view stops drawing; focus brings both back and the keys into the view.
        s.on_ui([&] { ASSERT_TRUE(s.app().show_window("main")); });
        s.on_ui([&] { ShowWindow(main, SW_MINIMIZE); });
        EXPECT_TRUE(IsIconic(main));
        EXPECT_FALSE(s.control().view(0).visible);
        s.on_ui([&] { ASSERT_TRUE(s.app().focus_window("main")); });
        EXPECT_FALSE(IsIconic(main));
        EXPECT_TRUE(IsWindowVisible(main));
        EXPECT_TRUE(s.control().view(0).visible);
        EXPECT_TRUE(logged(s.control().view(0), "MoveFocus 0"));
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST_F(WinShellWindows, ACloseRequestGoesToTheHandlerAndOnlyAnUnpreventedOneDestroys) {
    StandInRun shell;
    std::vector<std::pair<WindowEventKind, std::string>> events;
    int prevent = 1;
    shell.app().on_window_event([&](shell::App&, const WindowEvent& e) {
        events.emplace_back(e.kind(), e.label());
        if (e.kind() == WindowEventKind::CloseRequested && prevent-- > 0) e.prevent_close();
    });
    auto code = shell.run([&](StandInRun& s) {
        auto seen = [&] {
            std::size_t n = 0;
            s.on_ui([&] { n = events.size(); });
            return n;
        };
        s.on_ui([&] { ASSERT_TRUE(s.app().close_window("main")); });
        ASSERT_TRUE(s.wait_until([&] { return seen() == 1; }));
        s.on_ui([&] { EXPECT_TRUE(s.app().has_window("main")); });
        EXPECT_FALSE(s.control().view(0).closed);
        EXPECT_TRUE(IsWindow(s.control().view(0).parent));

        s.on_ui([&] { ASSERT_TRUE(s.app().close_window("main")); });
        ASSERT_TRUE(s.wait_until([&] { return seen() == 3; }));
        s.on_ui([&] {
            EXPECT_FALSE(s.app().has_window("main"));
            EXPECT_TRUE(s.app().window_labels().empty());
            // Nothing reaches a page that is gone, and nothing breaks.
            s.app().emit("tick", 1);
            s.app().emit_to("main", "tick", 2);
        });
        EXPECT_TRUE(s.control().view(0).closed);
        EXPECT_FALSE(IsWindow(s.control().view(0).parent));
    });
    ASSERT_TRUE(code) << code.error().text();
    using Kind = WindowEventKind;
    EXPECT_EQ(events, (std::vector<std::pair<Kind, std::string>>{{Kind::CloseRequested, "main"},
                                                                 {Kind::CloseRequested, "main"},
                                                                 {Kind::Destroyed, "main"}}));
}

TEST_F(WinShellWindows, EveryWindowHasTheDefaultIconWhenOneIsGiven) {
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "given" : "none");
        shell::AppConfig config = shell_test_config();
        if (given) {
            const std::string png = read_text(source_dir() / "app/icons/vorn.png");
            config.default_icon_png.assign(png.begin(), png.end());
        }
        StandInRun shell(config);
        auto code = shell.run([given](StandInRun& s) {
            shell::WindowOptions terminal;
            terminal.label = "terminal-1";
            s.on_ui([&] { ASSERT_TRUE(s.app().create_window(terminal)); });
            ASSERT_TRUE(s.control().wait_views(2, 20000));
            for (int view : {0, 1}) {
                auto icon = reinterpret_cast<HICON>(
                    SendMessageW(s.control().view(view).parent, WM_GETICON, ICON_BIG, 0));
                if (!given) {
                    EXPECT_EQ(icon, nullptr);
                    continue;
                }
                ICONINFO info{};
                ASSERT_TRUE(icon && GetIconInfo(icon, &info));
                BITMAP image{};
                GetObjectW(info.hbmColor, sizeof image, &image);
                EXPECT_EQ(image.bmWidth, GetSystemMetrics(SM_CXICON));
                DeleteObject(info.hbmColor);
                DeleteObject(info.hbmMask);
            }
        });
        ASSERT_TRUE(code) << code.error().text();
    }
}

// What an app posts before it runs (a tray or setup step made early) runs once the loop does,
// and the queue goes on after it.
TEST_F(WinShellWindows, ATaskPostedBeforeTheRunRunsAndTheQueueGoesOn) {
    StandInRun shell;
    std::atomic<int> early = 0, later = 0;
    shell.app().post_to_ui([&] { ++early; });
    auto code = shell.run([&](StandInRun& s) {
        s.app().post_to_ui([&] { ++later; });
        const bool ran = s.wait_until([&] { return early == 1 && later == 1; });
        EXPECT_TRUE(ran) << "early " << early << ", later " << later;
        // A queue that is stuck takes no exit either: the loop is ended from outside.
        if (!ran)
            PostThreadMessageW(GetWindowThreadProcessId(s.control().view(0).parent, nullptr),
                               WM_QUIT, 0, 0);
    });
    ASSERT_TRUE(code) << code.error().text();
}

// A terminal window's geometry through its life, at the display's scale `scale`.
void check_geometry(StandInRun& s, double scale) {
    shell::WindowOptions o;
    o.label = "terminal-1";
    o.page = "terminal.html";
    o.title = "terminal";
    o.width = 640;
    o.height = 400;
    o.min_width = 420;
    o.min_height = 240;
    o.x = 40;
    o.y = 50;
    s.on_ui([&] { ASSERT_TRUE(s.app().create_window(o)); });
    ASSERT_TRUE(s.control().wait_views(2, 20000));
    ASSERT_TRUE(s.wait_until([&] { return !s.control().view(1).navigations.empty(); }));
    HWND hwnd = s.control().view(1).parent;
    ASSERT_EQ(GetDpiForWindow(hwnd), static_cast<UINT>(96 * scale));

    auto check = [&](int width, int height, int x, int y) {
        s.on_ui([&] {
            auto size = s.app().inner_size("terminal-1");
            ASSERT_TRUE(size);
            EXPECT_EQ(size->width, width);
            EXPECT_EQ(size->height, height);
            auto at = s.app().outer_position("terminal-1");
            ASSERT_TRUE(at);
            EXPECT_EQ(at->x, x);
            EXPECT_EQ(at->y, y);
            auto factor = s.app().scale_factor("terminal-1");
            ASSERT_TRUE(factor);
            EXPECT_DOUBLE_EQ(*factor, scale);
        });
        // The system's own view of the window, and the view filling its inside.
        RECT client{}, outer{};
        GetClientRect(hwnd, &client);
        GetWindowRect(hwnd, &outer);
        EXPECT_EQ(client.right, static_cast<LONG>(width * scale));
        EXPECT_EQ(client.bottom, static_cast<LONG>(height * scale));
        EXPECT_EQ(outer.left, static_cast<LONG>(x * scale));
        EXPECT_EQ(outer.top, static_cast<LONG>(y * scale));
        const webview2::Bounds b = s.control().view(1).bounds;
        EXPECT_EQ(b.left, 0);
        EXPECT_EQ(b.top, 0);
        EXPECT_EQ(b.right, client.right);
        EXPECT_EQ(b.bottom, client.bottom);
    };
    {
        SCOPED_TRACE("as made");
        check(640, 400, 40, 50);
    }
    s.on_ui([&] { ASSERT_TRUE(s.app().set_inner_size("terminal-1", {500, 300})); });
    {
        SCOPED_TRACE("resized");
        check(500, 300, 40, 50);
    }
    s.on_ui([&] { ASSERT_TRUE(s.app().set_outer_position("terminal-1", {120, 130})); });
    {
        SCOPED_TRACE("moved");
        check(500, 300, 120, 130);
    }
    // The minimum holds for the app as for the user's dragging.
    s.on_ui([&] { ASSERT_TRUE(s.app().set_inner_size("terminal-1", {100, 100})); });
    {
        SCOPED_TRACE("below the minimum");
        check(420, 240, 120, 130);
    }
    s.on_ui([&] {
        EXPECT_FALSE(s.app().set_inner_size("terminal-1", {0, 10}));
        EXPECT_FALSE(s.app().inner_size("nothing"));
        EXPECT_FALSE(s.app().create_window(o));
    });
}

TEST_F(WinShellWindows, SizesAndPositionsAreLogicalPixels) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) { check_geometry(s, 1.0); });
    ASSERT_TRUE(code) << code.error().text();
}

// Run by the next test in a process of its own, started while the display says 144 DPI.
TEST_F(WinShellWindows, DISABLED_SizesAndPositionsAt144Dpi) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) { check_geometry(s, 1.5); });
    ASSERT_TRUE(code) << code.error().text();
}

// Wine reads the display's DPI from the user's LogPixels when a process starts; the value is
// the prefix's for that moment, so this test runs alone (its own ctest entry).
TEST_F(WinShellDpi, SizesAndPositionsAreLogicalPixelsAt144Dpi) {
    const wchar_t* key = L"Control Panel\\Desktop";
    DWORD old = 0, size = sizeof old;
    const bool had = RegGetValueW(HKEY_CURRENT_USER, key, L"LogPixels", RRF_RT_REG_DWORD, nullptr,
                                  &old, &size) == ERROR_SUCCESS;
    const DWORD dpi = 144;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &dpi, sizeof dpi),
              ERROR_SUCCESS);
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring command = L"\"" + self +
                           L"\" --gtest_also_run_disabled_tests "
                           L"--gtest_filter=WinShellWindows.DISABLED_SizesAndPositionsAt144Dpi";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
    DWORD waited = WAIT_FAILED, code = 1;
    if (started) {
        waited = WaitForSingleObject(child.hProcess, 60000);
        if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    if (had)
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &old, sizeof old);
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels");
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace vorn::test
