// Stream messages through the app's real notification plug-in (libnotify) to a stand-in
// notification server on the test's session bus.
#include <gtest/gtest.h>

#include <atomic>

#include "gotify_server.h"
#include "harness.h"
#include "listener.h"
#include "notification_server.h"

namespace vorn::test {
namespace {

using nlohmann::json;

TEST(GotifyNotify, MessagesReachTheDesktopAsPlainText) {
    // Announcing body-markup is what makes the bodies below arrive escaped.
    NotificationServer desktop({"body", "body-markup"});
    ASSERT_TRUE(desktop.owned());
    GotifyServer server;
    const json markdown = {{"client::display", {{"contentType", "text/markdown"}}}};
    // One connection carries both messages and then closes, which ends the listening call. Only
    // the first message is marked as markdown.
    server.plan(
        json::array({{{"frames",
                       {{{"text", gotify_frame("CI & <deploy>", "## Done\n- **web** & <b>api</b>",
                                               8, markdown)}},
                        {{"text", gotify_frame("Quiet", "low", 1)}}}},
                      {"then", "close"}}}));
    ShellRun shell;
    shell.run([&](ShellRun& s) {
        app::GotifyStatus status;
        app::ListenerParts parts;
        parts.notify = [&s](const shell::Notification& n) { return s.app().notify(n); };
        app::Settings settings;
        settings.enabled = true;
        settings.server = server.base();
        settings.client_token = "C1";
        // Priority 8 reaches this threshold and gets a sound; priority 1 is still shown, but
        // silently.
        settings.min_priority = 5;
        std::optional<std::string> ended;
        std::atomic<bool> done{false};
        ASSERT_TRUE(s.app()
                        .run_async([&] {
                            // This call returns only when the stream ends, so it runs
                            // asynchronously while the callback waits.
                            ended = app::gotify_listen(parts, settings, status,
                                                       app::gotify_settings_generation.load());
                            // Set after the result is stored: the atomic write lets the waiting
                            // side read it without a lock.
                            done = true;
                        })
                        .ok());
        ASSERT_TRUE(s.wait_until([&] { return done.load(); }));
        EXPECT_EQ(ended, "the server closed the stream");
    });
    const auto shown = desktop.shown();
    ASSERT_EQ(shown.size(), 2u);
    // The summary is never markup; the body is escaped because this server reads markup.
    EXPECT_EQ(shown[0].summary, "CI & <deploy>");
    // The heading and bold marks are gone and the list dash is a bullet (U+2022), while the
    // literal tags survive as escaped text.
    EXPECT_EQ(shown[0].body, "Done\n\xE2\x80\xA2 web &amp; &lt;b&gt;api&lt;/b&gt;");
    // The listener's "Default" reaches the server under this sound name.
    EXPECT_EQ(shown[0].sound, "message-new-instant");
    EXPECT_EQ(shown[1].summary, "Quiet");
    EXPECT_EQ(shown[1].body, "low");
    EXPECT_EQ(shown[1].sound, "");
}

}  // namespace
}  // namespace vorn::test
