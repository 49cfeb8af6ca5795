// The interval WinHTTP is asked to send its keep-alive frames at. Run on Linux too: whether a
// system takes the value cannot be seen under wine, only what the value is.
#include <gtest/gtest.h>

#include "stream_handshake.h"

namespace vorn::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(StreamKeepalive, HalfTheIdleLimitButNeverUnderFifteenSeconds) {
    const struct {
        milliseconds idle_limit, interval;
    } cases[] = {
        {seconds(120), seconds(60)},        {minutes(10), minutes(5)},
        {seconds(31), milliseconds(15500)}, {seconds(30), seconds(15)},
        {milliseconds(29999), seconds(15)}, {seconds(1), seconds(15)},
        {milliseconds(0), seconds(15)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keepalive_interval(c.idle_limit), c.interval) << c.idle_limit.count() << " ms";
}

}  // namespace
}  // namespace vorn::app
