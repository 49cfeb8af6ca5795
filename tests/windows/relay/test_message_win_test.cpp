// The Gotify test message on Windows: curl discards the answer's body into NUL.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "test_message.h"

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

}  // namespace
}  // namespace vorn::test
