#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional pre-release and build) and their precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace vorn::app {

struct Semver {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
    std::string build;             // ignored by precedence
};

// Fails with "not a semantic version: {text}".
core::Result<Semver> parse_semver(std::string_view text);

// Precedence: numbers first, a pre-release below its release, identifiers compared one by
// one (numeric ones as numbers and below alphanumeric ones), build data ignored.
std::strong_ordering compare_semver(const Semver& a, const Semver& b);

}  // namespace vorn::app
