/*
 * Checks both sides of the nesting limit, and that malformed text gives a failed result and not an
 * exception.
 */
#include "json_util.h"

#include <gtest/gtest.h>

namespace vorn::core {
namespace {

TEST(JsonLimited, NestingBeyondTheLimitFailsWithoutCrashing) {
    const std::string ok = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_json_limited(ok).ok);
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    const auto r = parse_json_limited(deep);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "recursion limit exceeded");
    // Parsing stops at the 129th bracket, however many follow.
    EXPECT_FALSE(parse_json_limited(std::string(1000000, '[')).ok);
    EXPECT_FALSE(parse_json_limited("{\"a\":").ok);
}

}  // namespace
}  // namespace vorn::core
