// The Gotify test message on Windows: curl discards the answer's body into NUL, and a curl
// that is not there is reported in the system's words.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>

#include "fake_host.h"
#include "system_host.h"
#include "temp_dir.h"
#include "test_message.h"
#include "win_error.h"

namespace vorn::test {
namespace {

TEST(GotifyTestMessageWin, TheBodyGoesToTheNullDevice) {
    FakeHost host;
    host.on_any("curl", ok_output("200"));
    app::Settings s;
    s.server = "https://gotify.example/";
    s.app_token = "A1";
    ASSERT_TRUE(app::send_gotify_test(host, s));
    const auto calls = host.calls_of("curl");
    ASSERT_EQ(calls.size(), 1u);
    const auto& args = calls[0].args;
    const auto o = std::find(args.begin(), args.end(), "-o");
    ASSERT_NE(o, args.end());
    ASSERT_NE(o + 1, args.end());
    EXPECT_EQ(*(o + 1), "NUL");
}

TEST(GotifyTestMessageWin, ACurlNowhereOnPathIsNamedInTheSystemsWords) {
    TempDir nothing;
    ScopedEnv path("PATH", nothing.path().string().c_str());
    core::SystemHost host;
    app::Settings s;
    s.server = "http://127.0.0.1:1";
    s.app_token = "A1";
    const auto sent = app::send_gotify_test(host, s);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(),
              "cannot run curl: " + core::windows_error(ERROR_FILE_NOT_FOUND).text());
    // Not the C library's words for errno, which Windows itself never shows.
    EXPECT_NE(
        sent.error().text(),
        "cannot run curl: " +
            core::CoreError::os(std::make_error_code(std::errc::no_such_file_or_directory)).text());
}

}  // namespace
}  // namespace vorn::test
