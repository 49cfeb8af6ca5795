/*
 * Covers parsing and precedence together: an ascending list is compared pair by pair in both
 * directions, and malformed texts must each fail with an error quoting the input.
 */
#include "semver.h"

#include <gtest/gtest.h>

namespace vorn::test {

TEST(Semver, PrecedenceInOrder) {
    // Each is lower than the next (the order of the semantic-versioning rules' own example,
    // plus numeric parts that compare as numbers).
    const char* order[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.4.4",        "1.4.10",        "1.10.0",           "2.0.0"};
    // Only neighbours are compared, so a failure names the exact pair out of order.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        auto a = app::parse_semver(order[i]), b = app::parse_semver(order[i + 1]);
        ASSERT_TRUE(a && b) << order[i];
        EXPECT_TRUE(app::compare_semver(*a, *b) < 0) << order[i] << " < " << order[i + 1];
        EXPECT_TRUE(app::compare_semver(*b, *a) > 0) << order[i + 1] << " > " << order[i];
    }
    auto built = app::parse_semver("1.4.4+build.5"), plain = app::parse_semver("1.4.4");
    ASSERT_TRUE(built && plain);
    // Equal precedence does not mean equal contents: the build text differs, yet neither version
    // counts as newer.
    EXPECT_TRUE(app::compare_semver(*built, *plain) == 0);
}

TEST(Semver, MalformedVersionsAreRefused) {
    for (const char* text :
         {"", "1.4", "1.4.4.4", "v1.4.4", "01.4.4", "1.4.4-", "1.4.4-01", "1.4.4+", "1.4.4-a..b",
          "1.4.x", " 1.4.4", "99999999999999999999.0.0"}) {
        // The refusals cover a wrong part count, a prefix or space, leading zeros, empty
        // identifiers, a letter for a number and a 64-bit overflow.
        auto r = app::parse_semver(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().text(), std::string("not a semantic version: ") + text);
    }
}

}  // namespace vorn::test
