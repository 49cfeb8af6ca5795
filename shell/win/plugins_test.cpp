// The plug-ins' native halves as pages reach them: notifications by the tray's balloons, the
// folder dialog over its window (the rest of the app going on meanwhile), and the opener's
// refusal of what is not a web address.

#include <gtest/gtest.h>
#include <windows.h>

#include "standin_run.h"

namespace vorn::test {
namespace {

using WinShellPlugins = StandInTest;
using Json = nlohmann::json;

TEST_F(WinShellPlugins, NotificationsNeedTheTray) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        const Json note = {{"options", {{"title", "vorn"}, {"body", "still running"}}}};
        s.post(0, call_text("doc", 1, "plugin:notification|notify", note));
        EXPECT_EQ(s.reply(0, 1), Json({{"err", "desktop notifications are not available"}}));

        s.on_ui([&] {
            shell::TrayOptions tray;
            tray.id = "main";
            tray.title = "vorn";
            tray.items = {{"quit", "Quit"}};
            auto made = s.app().create_tray(tray);
            ASSERT_TRUE(made) << made.error().text();
            EXPECT_EQ(s.app().tray(), *made);
            EXPECT_FALSE(s.app().create_tray(tray));
        });
        s.post(0, call_text("doc", 2, "plugin:notification|notify", note));
        EXPECT_EQ(s.reply(0, 2), Json({{"ok", nullptr}}));
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST_F(WinShellPlugins, TheFolderDialogIsOwnedByItsWindowAndHoldsNothingElseBack) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        ASSERT_TRUE(s.open(0));
        HWND main = s.control().view(0).parent;
        // ASCII: wine under Xvfb is slow over a first window title that is not.
        const Json open = {
            {"options",
             {{"directory", true}, {"multiple", false}, {"title", "Code folder on this laptop"}}}};
        s.post(0, call_text("doc", 1, "plugin:dialog|open", open));
        HWND dialog = nullptr;
        ASSERT_TRUE(s.wait_until([&] {
            dialog = FindWindowW(nullptr, L"Code folder on this laptop");
            return dialog && IsWindowVisible(dialog);
        }));
        EXPECT_EQ(GetWindow(dialog, GW_OWNER), main);
        // The page's other calls are answered while the dialog is open.
        s.post(0, call_text("doc", 2, "plugin:event|listen", {{"event", "x"}}));
        EXPECT_TRUE(s.reply(0, 2).contains("ok"));
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        EXPECT_EQ(s.reply(0, 1), Json({{"ok", nullptr}}));
    });
    ASSERT_TRUE(code) << code.error().text();
}

TEST_F(WinShellPlugins, OnlyWebAddressesAreOpened) {
    StandInRun shell;
    auto code = shell.run([](StandInRun& s) {
        for (const char* url : {"file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe",
                                "javascript:alert(1)", "https://host/a b"}) {
            SCOPED_TRACE(url);
            auto opened = s.app().open_url(url);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().text(), std::string("not a web address: ") + url);
        }
    });
    ASSERT_TRUE(code) << code.error().text();
}

}  // namespace
}  // namespace vorn::test
