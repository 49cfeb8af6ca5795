// The tray icon for real: wine's notification area under the prefix's Xvfb, driven by the
// messages the taskbar sends the icon's window.
#include "notify_tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "real_parts.h"
#include "temp_dir.h"
#include "testdata/message_pump.h"

namespace vorn::shell::win {
namespace {

std::vector<unsigned char> tray_png() {
    const std::string bytes =
        test::read_text(test::source_dir() / "app" / "icons" / "tray-mono.png");
    return {bytes.begin(), bytes.end()};
}

// What the taskbar tells the icon's window under version 4: the anchor point in wParam, the
// event and the icon's id in lParam.
void tell(const NotifyTray& tray, UINT event) {
    ::SendMessageW(tray.window_for_test(), tray.callback_message_for_test(), MAKEWPARAM(200, 300),
                   MAKELPARAM(event, 1));
}

// Whether the notification area has the icon: only an icon it has can be changed.
bool in_notification_area(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    wcscpy(data.szTip, L"vorn");
    return ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

// An icon's width in pixels, 0 for no icon.
int icon_width(HICON icon) {
    ICONINFO info{};
    if (!icon || !::GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    const int got =
        ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    return got ? bitmap.bmWidth : 0;
}

class NotifyTrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VORN_REQUIRE_PART(test::display_missing());
        TrayOptions o;
        o.id = "main";
        o.title = "vorn";
        o.items = {{"open", "Open vorn"},
                   {"terminal", "Terminal on the server"},
                   {"shot", "Sites & sync \xE2\x80\x93 caf\xC3\xA9"},
                   {"quit", "Quit"}};
        o.icon_png = tray_png();
        o.secondary_activate_item = "open";
        o.on_item = [this](const std::string& id) { chosen.push_back(id); };
        auto made = NotifyTray::create(std::move(o));
        ASSERT_TRUE(made) << made.error().text();
        tray = std::move(*made);
    }

    // Opens the menu as a right click does and, from another thread once it shows, presses
    // `keys` in it. A menu that the keys leave open is cancelled, so the test ends.
    void choose_in_menu(std::vector<WPARAM> keys) {
        std::atomic<bool> tracking = true;
        bool shown = false;
        HWND owner = tray->window_for_test();
        std::thread presser([&] {
            HWND menu = nullptr;
            // The class of every popup menu's window.
            const auto menu_class = reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(0x8000));
            shown = test::pump_until([&] {
                menu = ::FindWindowW(menu_class, nullptr);
                return menu && ::IsWindowVisible(menu);
            });
            for (WPARAM key : keys) ::PostMessageW(menu, WM_KEYDOWN, key, 0);
            if (!test::pump_until([&] { return !tracking.load(); }))
                ::PostMessageW(owner, WM_CANCELMODE, 0, 0);
        });
        // The menu runs its own loop until a choice or a cancel ends it.
        ::SendMessageW(owner, tray->callback_message_for_test(), MAKEWPARAM(200, 300),
                       MAKELPARAM(WM_CONTEXTMENU, 1));
        tracking = false;
        presser.join();
        EXPECT_TRUE(shown) << "the menu did not show";
        test::pump_messages();
    }

    std::unique_ptr<NotifyTray> tray;
    std::vector<std::string> chosen;
};

TEST_F(NotifyTrayTest, IsAddedWithItsTooltipIconAndVersion) {
    const auto& sent = tray->last_sent_for_test();
    EXPECT_EQ(sent.message, static_cast<DWORD>(NIM_SETVERSION));
    EXPECT_TRUE(sent.accepted);
    EXPECT_EQ(sent.data.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
    EXPECT_EQ(sent.data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | NIF_ICON));
    EXPECT_STREQ(sent.data.szTip, L"vorn");
    ASSERT_TRUE(sent.data.hIcon);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(sent.data.hIcon, &info));
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, ::GetSystemMetrics(SM_CXSMICON));
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    EXPECT_TRUE(in_notification_area(tray->window_for_test()));
    EXPECT_EQ(tray->item_ids(), (std::vector<std::string>{"open", "terminal", "shot", "quit"}));

    // Gone with the tray.
    HWND window = tray->window_for_test();
    tray.reset();
    EXPECT_FALSE(in_notification_area(window));
}

TEST_F(NotifyTrayTest, MenuShowsTheLabelsAndTakesNewOnes) {
    EXPECT_EQ(tray->menu_texts_for_test(),
              (std::vector<std::wstring>{L"Open vorn", L"Terminal on the server",
                                         L"Sites && sync \u2013 caf\u00e9", L"Quit"}));
    ASSERT_TRUE(tray->set_label("terminal", "Terminal auf dem Server"));
    ASSERT_TRUE(tray->set_label("quit", "Beenden"));
    EXPECT_EQ(tray->menu_texts_for_test(),
              (std::vector<std::wstring>{L"Open vorn", L"Terminal auf dem Server",
                                         L"Sites && sync \u2013 caf\u00e9", L"Beenden"}));
    auto missing = tray->set_label("nope", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "the tray has no item nope");
}

TEST_F(NotifyTrayTest, ALeftClickShowsMainOnceAndNothingElseDoesAnything) {
    // A left click as the taskbar reports it: the button's press and release, then the choice.
    for (UINT event : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}) tell(*tray, event);
    EXPECT_EQ(chosen, (std::vector<std::string>{"open"}));
    for (UINT event : {WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONUP,
                       NIN_BALLOONUSERCLICK, NIN_POPUPOPEN})
        tell(*tray, event);
    EXPECT_EQ(chosen, (std::vector<std::string>{"open"}));
    tell(*tray, NIN_KEYSELECT);
    EXPECT_EQ(chosen, (std::vector<std::string>{"open", "open"}));
}

TEST_F(NotifyTrayTest, TheMenuGivesTheChosenItemsIdAndACancelGivesNone) {
    choose_in_menu({VK_DOWN, VK_DOWN, VK_RETURN});
    EXPECT_EQ(chosen, (std::vector<std::string>{"terminal"}));
    choose_in_menu({VK_ESCAPE});
    EXPECT_EQ(chosen, (std::vector<std::string>{"terminal"}));
    choose_in_menu({VK_UP, VK_RETURN});
    EXPECT_EQ(chosen, (std::vector<std::string>{"terminal", "quit"}));
}

TEST_F(NotifyTrayTest, ARestartedTaskbarGetsTheIconAgain) {
    HWND window = tray->window_for_test();
    // The taskbar forgets every icon when it restarts.
    NOTIFYICONDATAW gone{};
    gone.cbSize = sizeof gone;
    gone.hWnd = window;
    gone.uID = 1;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone));
    ASSERT_FALSE(in_notification_area(window));
    ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(in_notification_area(window));
    EXPECT_EQ(tray->last_sent_for_test().message, static_cast<DWORD>(NIM_SETVERSION));
    EXPECT_TRUE(tray->last_sent_for_test().data.hIcon);
}

TEST_F(NotifyTrayTest, TheIconChangesAndAnImageThatIsNoPngIsRefused) {
    const HICON before = tray->last_sent_for_test().data.hIcon;
    ASSERT_TRUE(tray->set_icon_png(tray_png()));
    const auto changed = tray->last_sent_for_test();
    EXPECT_EQ(changed.message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_TRUE(changed.accepted);
    EXPECT_TRUE(changed.data.hIcon);
    EXPECT_NE(changed.data.hIcon, before);

    const std::vector<unsigned char> png = tray_png();
    const std::vector<unsigned char> not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    EXPECT_EQ(tray->set_icon_png(not_png).error().text(), "the tray icon is not a PNG image");
    // Its signature alone is no image.
    EXPECT_EQ(tray->set_icon_png({png.begin(), png.begin() + 8}).error().text(),
              "the tray icon image could not be read");
    EXPECT_EQ(tray->last_sent_for_test().data.hIcon, changed.data.hIcon);

    ASSERT_TRUE(tray->set_icon_png({}));
    EXPECT_FALSE(tray->last_sent_for_test().data.hIcon);
    EXPECT_TRUE(tray->last_sent_for_test().accepted);
}

// The user objects and handles the process holds, where the system counts them: wine counts
// neither (GetGuiResources fails with ERROR_CALL_NOT_IMPLEMENTED there).
std::optional<std::pair<DWORD, DWORD>> held_objects() {
    ::SetLastError(0);
    const DWORD user = ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS);
    DWORD handles = 0;
    if (user == 0 || !::GetProcessHandleCount(::GetCurrentProcess(), &handles) || handles == 0)
        return std::nullopt;
    return std::pair{user, handles};
}

// An app that runs for weeks changes its icon with every connection state: each image it
// replaces is destroyed, and the last one with the tray.
TEST_F(NotifyTrayTest, EveryIconReplacedIsDestroyed) {
    const auto before = held_objects();
    std::vector<HICON> shown = {tray->last_sent_for_test().data.hIcon};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(tray->set_icon_png(tray_png()));
        shown.push_back(tray->last_sent_for_test().data.hIcon);
    }
    ICONINFO info{};
    int alive = 0;
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        if (!::GetIconInfo(shown[i], &info)) continue;
        ++alive;
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
    }
    EXPECT_EQ(alive, 0) << "of the 200 icons replaced";
    ASSERT_TRUE(::GetIconInfo(shown.back(), &info)) << "the icon shown";
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    if (const auto after = held_objects(); before && after) {
        // One icon before and after; a few objects of the system's own may come and go.
        EXPECT_LE(after->first, before->first + 5) << "user objects";
        EXPECT_LE(after->second, before->second + 5) << "handles";
    } else {
        std::printf("(the system counts no user objects here: each icon was looked at instead)\n");
    }
    tray.reset();
    EXPECT_FALSE(::GetIconInfo(shown.back(), &info)) << "the icon shown, after the tray";
}

TEST_F(NotifyTrayTest, ABalloonCarriesItsTextsAndPlaysASoundOnlyWhenAsked) {
    const struct {
        Notification n;
        const wchar_t* title;
        const wchar_t* body;
        bool silent;
    } cases[] = {
        {{"vorn", "The terminal on the server needs you.", std::nullopt},
         L"vorn",
         L"The terminal on the server needs you.",
         true},
        {{"Build", "done", "Default"}, L"Build", L"done", false},
        {{"caf\xC3\xA9", "\xF0\x9F\x98\x80", "message-new-instant"},
         L"caf\u00e9",
         L"\U0001F600",
         false},
        // An empty body would take the balloon down rather than show it.
        {{"Only a title", "", std::nullopt}, L"Only a title", L" ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n.title);
        ASSERT_TRUE(tray->show_balloon(c.n));
        const auto& sent = tray->last_sent_for_test();
        EXPECT_EQ(sent.message, static_cast<DWORD>(NIM_MODIFY));
        EXPECT_TRUE(sent.accepted);
        EXPECT_TRUE(sent.data.uFlags & NIF_INFO);
        EXPECT_STREQ(sent.data.szInfoTitle, c.title);
        EXPECT_STREQ(sent.data.szInfo, c.body);
        EXPECT_EQ((sent.data.dwInfoFlags & NIIF_NOSOUND) != 0, c.silent);
        // The app's own icon, at the large size that balloons and toasts show.
        EXPECT_EQ(sent.data.dwInfoFlags & ~DWORD(NIIF_NOSOUND),
                  static_cast<DWORD>(NIIF_USER | NIIF_LARGE_ICON));
        EXPECT_EQ(icon_width(sent.data.hBalloonIcon), ::GetSystemMetrics(SM_CXICON));
    }
    // Long texts are cut to what a balloon holds.
    ASSERT_TRUE(tray->show_balloon({std::string(100, 't'), std::string(4096, 'b'), std::nullopt}));
    EXPECT_EQ(std::wstring(tray->last_sent_for_test().data.szInfoTitle),
              std::wstring(62, L't') + L"\u2026");
    EXPECT_EQ(std::wstring(tray->last_sent_for_test().data.szInfo),
              std::wstring(254, L'b') + L"\u2026");
}

TEST(NotifyTrayText, CutAtACodePointToTheBalloonsLimits) {
    const std::wstring smile = L"\U0001F600";  // a surrogate pair
    const struct {
        const char* name;
        std::wstring text;
        std::size_t limit;
        std::wstring expected;
    } cases[] = {
        {"empty", L"", 63, L""},
        {"short", L"vorn", 63, L"vorn"},
        {"exactly the title's limit", std::wstring(63, L'a'), 63, std::wstring(63, L'a')},
        {"one over the title's", std::wstring(64, L'a'), 63, std::wstring(62, L'a') + L"\u2026"},
        {"exactly the body's limit", std::wstring(255, L'a'), 255, std::wstring(255, L'a')},
        {"one over the body's", std::wstring(256, L'a'), 255, std::wstring(254, L'a') + L"\u2026"},
        {"a pair across the cut", std::wstring(61, L'a') + smile + L"zz", 63,
         std::wstring(61, L'a') + L"\u2026"},
        {"a pair just before the cut", std::wstring(60, L'a') + smile + L"zzz", 63,
         std::wstring(60, L'a') + smile + L"\u2026"},
        {"a pair that ends at the limit", std::wstring(61, L'a') + smile, 63,
         std::wstring(61, L'a') + smile},
        {"only pairs", smile + smile + smile, 4, smile + L"\u2026"},
    };
    for (const auto& c : cases) {
        const std::wstring cut = cut_to_units(c.text, c.limit);
        EXPECT_EQ(cut, c.expected) << c.name;
        EXPECT_LE(cut.size(), c.limit) << c.name;
    }
}

TEST(NotifyTrayItems, AnItemListedTwiceIsRefused) {
    VORN_REQUIRE_PART(test::display_missing());
    TrayOptions o;
    o.title = "vorn";
    o.items = {{"open", "Open"}, {"quit", "Quit"}, {"open", "Again"}};
    auto made = NotifyTray::create(std::move(o));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), "the tray item open is listed twice");
}

}  // namespace
}  // namespace vorn::shell::win
