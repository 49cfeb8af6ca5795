// A test program whose cases pass, skip or fail as VORN_SKIP_PROBE says ("pass": all pass,
// "skip": one is skipped, "fail": one is skipped and one fails), for skip_report.cmake.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string mode() {
    const char* m = std::getenv("VORN_SKIP_PROBE");
    return m ? m : "";
}

TEST(SkipProbe, Passes) {}

TEST(SkipProbe, SkipsUnlessAllPass) {
    if (mode() != "pass") GTEST_SKIP() << "the probe skips this case";
}

TEST(SkipProbe, FailsWhenAsked) {
    EXPECT_NE(mode(), "fail");
}

}  // namespace
