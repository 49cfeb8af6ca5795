/*
 * Parsing peels a version from the right: the build part after the first plus, then the
 * pre-release after the first dash, and what remains must be three numbers. Numeric pre-release
 * identifiers are validated but stored as text. The comparison relies on that validation, since
 * without leading zeros their length and characters are enough to order them.
 */
#include "semver.h"

#include <charconv>

#include "text.h"

namespace vorn::app {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool identifier_ok(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A numeric part: digits, no leading zero, fits in 64 bits.
bool read_number(std::string_view s, std::uint64_t& out) {
    // The size test lets a lone "0" through while "01" fails.
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars reports a value above 64 bits through ec, so 99999999999999999999 is refused
    // instead of wrapping.
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

core::Result<Semver> parse_semver(std::string_view text) {
    const auto fail = [&] {
        return core::CoreError::message("not a semantic version: " + std::string(text));
    };
    Semver v;
    std::string_view core_part = text;
    // The plus is cut off before the dash is looked for, because build data may contain dashes:
    // "1.0.0+a-b" has no pre-release.
    if (auto plus = core_part.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core_part.substr(plus + 1));
        for (const auto& id : core::split(v.build, '.'))
            if (!identifier_ok(id)) return fail();
        core_part = core_part.substr(0, plus);
    }
    if (auto dash = core_part.find('-'); dash != std::string_view::npos) {
        for (const auto& id : core::split(core_part.substr(dash + 1), '.')) {
            std::uint64_t ignored = 0;
            // Only all-digit identifiers get the number rules: "01" is refused, "0a" is accepted.
            // The parsed value is dropped because the text is what gets compared.
            if (!identifier_ok(id) || (all_digits(id) && !read_number(id, ignored))) return fail();
            v.pre.push_back(id);
        }
        core_part = core_part.substr(0, dash);
    }
    const auto parts = core::split(core_part, '.');
    if (parts.size() != 3 || !read_number(parts[0], v.major) || !read_number(parts[1], v.minor) ||
        !read_number(parts[2], v.patch))
        return fail();
    return v;
}

std::strong_ordering compare_semver(const Semver& a, const Semver& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // Exactly one side is a release here. Without this step the loop would not run and the length
    // comparison at the end would put 1.0.0 below 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string &x = a.pre[i], &y = b.pre[i];
        const bool nx = all_digits(x), ny = all_digits(y);
        if (nx && ny) {
            // No leading zeros: the longer number is the larger one.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            // With equal lengths, character order is number order; "2" against "11" was already
            // settled by length.
            if (auto c = x <=> y; c != 0) return c;
        } else if (nx != ny) {
            return nx ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal, so the longer list wins: alpha is below alpha.1.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace vorn::app
