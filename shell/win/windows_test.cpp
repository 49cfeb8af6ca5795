// Windows under wine with the stand-in runtime: hidden start, showing and focus, close requests
// and destruction, and sizes in logical pixels.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

// The steps of a terminal window's life that the geometry is measured at, in logical pixels.
struct GeometryStep {
    const char* name;
    int width, height, x, y;
};
constexpr GeometryStep geometry_steps[] = {
    {"as made", 640, 400, 40, 50},
    {"resized", 500, 300, 40, 50},
    {"moved", 500, 300, 120, 130},
    // The minimum holds for the app as for the user's dragging.
    {"below the minimum", 420, 240, 120, 130},
};

// One step as measured: the app's sizes and scale, the system's client size and window
// position, and the view's bounds.
std::string geometry_text(const char* step, int width, int height, int x, int y, double scale,
                          long client_width, long client_height, long left, long top,
                          const webview2::Bounds& view) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "%s: inner %dx%d at %d,%d scale %g; client %ldx%ld at %ld,%ld; view %ld,%ld %ldx%ld", step,
        width, height, x, y, scale, client_width, client_height, left, top, view.left, view.top,
        view.right - view.left, view.bottom - view.top);
    return text;
}

// What a terminal window measures through its life at the display's scale `scale`.
std::vector<std::string> expected_geometry(double scale) {
    std::vector<std::string> lines{"dpi " + std::to_string(static_cast<int>(96 * scale))};
    for (const GeometryStep& g : geometry_steps) {
        const auto at = [scale](int logical) { return static_cast<long>(logical * scale); };
        lines.push_back(geometry_text(g.name, g.width, g.height, g.x, g.y, scale, at(g.width),
                                      at(g.height), at(g.x), at(g.y),
                                      {0, 0, at(g.width), at(g.height)}));
    }
    return lines;
}

// A terminal window's geometry through its life, measured as expected_geometry lists it.
std::vector<std::string> measure_geometry(StandInRun& s) {
    std::vector<std::string> lines;
    shell::WindowOptions o;
    o.label = "terminal-1";
    o.page = "terminal.html";
    o.title = "terminal";
    o.width = geometry_steps[0].width;
    o.height = geometry_steps[0].height;
    o.min_width = 420;
    o.min_height = 240;
    o.x = geometry_steps[0].x;
    o.y = geometry_steps[0].y;
    s.on_ui([&] { ASSERT_TRUE(s.app().create_window(o)); });
    if (!s.control().wait_views(2, 20000)) {
        ADD_FAILURE() << "the window's view never came";
        return lines;
    }
    EXPECT_TRUE(s.wait_until([&] { return !s.control().view(1).navigations.empty(); }));
    HWND hwnd = s.control().view(1).parent;
    lines.push_back("dpi " + std::to_string(GetDpiForWindow(hwnd)));

    for (const GeometryStep& g : geometry_steps) {
        if (&g != &geometry_steps[0]) {
            s.on_ui([&] {
                EXPECT_TRUE(s.app().set_inner_size("terminal-1", {g.width, g.height}));
                EXPECT_TRUE(s.app().set_outer_position("terminal-1", {g.x, g.y}));
            });
        }
        shell::Size size{};
        shell::Position at{};
        double factor = 0;
        s.on_ui([&] {
            if (auto got = s.app().inner_size("terminal-1")) size = *got;
            if (auto got = s.app().outer_position("terminal-1")) at = *got;
            if (auto got = s.app().scale_factor("terminal-1")) factor = *got;
        });
        RECT client{}, outer{};
        GetClientRect(hwnd, &client);
        GetWindowRect(hwnd, &outer);
        lines.push_back(geometry_text(g.name, size.width, size.height, at.x, at.y, factor,
                                      client.right, client.bottom, outer.left, outer.top,
                                      s.control().view(1).bounds));
    }
    s.on_ui([&] {
        EXPECT_FALSE(s.app().set_inner_size("terminal-1", {0, 10}));
        EXPECT_FALSE(s.app().inner_size("nothing"));
        EXPECT_FALSE(s.app().create_window(o));
    });
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

TEST_F(WinShellWindows, SizesAndPositionsAreLogicalPixels) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        EXPECT_EQ(joined(measure_geometry(s)), joined(expected_geometry(1.0)));
    });
    ASSERT_TRUE(code) << code.error().text();
}

// Run by the next test in a process of its own, started while the display says 144 DPI: it
// writes what it measured to the file VORN_TEST_MEASURED names, for that test to check.
TEST_F(WinShellWindows, DISABLED_SizesAndPositionsAt144Dpi) {
    std::wstring out(MAX_PATH, L'\0');
    out.resize(
        GetEnvironmentVariableW(L"VORN_TEST_MEASURED", out.data(), static_cast<DWORD>(out.size())));
    ASSERT_FALSE(out.empty());
    StandInRun shell;
    std::vector<std::string> lines;
    auto code = shell.run([&](StandInRun& s) { lines = measure_geometry(s); });
    if (!code) lines.push_back("the run failed: " + code.error().text());
    write_text(std::filesystem::path(out), joined(lines));
    ASSERT_TRUE(code) << code.error().text();
}

// How long the child may take.
constexpr DWORD child_wait_ms = 60000;

// Wine reads the display's DPI from the user's LogPixels when a process starts; the value is
// the prefix's for that moment, so this test runs alone (its own ctest entry).
TEST_F(WinShellDpi, SizesAndPositionsAreLogicalPixelsAt144Dpi) {
    TempDir dir;
    const std::filesystem::path measured = dir / "measured.txt";
    SetEnvironmentVariableW(L"VORN_TEST_MEASURED", measured.c_str());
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
        waited = WaitForSingleObject(child.hProcess, child_wait_ms);
        if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    SetEnvironmentVariableW(L"VORN_TEST_MEASURED", nullptr);
    if (had)
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &old, sizeof old);
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels");
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
    // What the child measured, not only how it ended: a child that ran no test measured nothing.
    ASSERT_TRUE(std::filesystem::exists(measured)) << "the child measured nothing";
    EXPECT_EQ(read_text(measured), joined(expected_geometry(1.5)));
}

}  // namespace
}  // namespace vorn::test
