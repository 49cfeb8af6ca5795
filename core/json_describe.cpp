/*
 * Turns values into the short texts that error messages show. json_unexpected_text picks the
 * wording by JSON type and uses shortest_float_text for floating point numbers. debug_quoted walks
 * a string code point by code point with next_code_point and asks is_invisible which ones to
 * escape. The functions keep no state, and the table of ranges is constant.
 */
#include "json_describe.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vorn::core {
namespace {

// Both ends are inclusive, so a single character is written with first equal to last.
struct Range {
    std::uint32_t first, last;
};

// Control, format, private-use, separator (other than the space) and combining characters,
// and noncharacters: what would vanish or change the text around it when printed.
constexpr Range invisible[] = {
    {0x00, 0x1F},     {0x7F, 0xA0},     {0xAD, 0xAD},       {0x300, 0x36F},      {0x483, 0x489},
    {0x600, 0x605},   {0x61C, 0x61C},   {0x6DD, 0x6DD},     {0x70F, 0x70F},      {0x1680, 0x1680},
    {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},   {0x205F, 0x206F},    {0x20D0, 0x20FF},
    {0x3000, 0x3000}, {0xE000, 0xF8FF}, {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},    {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool is_invisible(std::uint32_t cp) {
    for (const auto& r : invisible) {
        if (cp >= r.first && cp <= r.last) return true;
    }
    return false;
}

// Decodes one code point of valid UTF-8 at `i` and moves past it.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    // The cast through unsigned char keeps bytes from 0x80 up from turning into huge values where
    // char is signed.
    const auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
    };
    const std::uint32_t c = b(i);
    if (c < 0x80 || i + 1 >= s.size()) {
        i += 1;
        return c;
    }
    if (c < 0xE0) {
        // The lead byte gives five bits and the next byte six: C3 A9 becomes (3 << 6) | 0x29,
        // which is U+00E9.
        const std::uint32_t cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
        i += 2;
        return cp;
    }
    if (c < 0xF0 && i + 2 < s.size()) {
        const std::uint32_t cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        i += 3;
        return cp;
    }
    if (i + 3 < s.size()) {
        const std::uint32_t cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) |
                                 ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
        i += 4;
        return cp;
    }
    // A sequence cut off by the end of the text moves on by one byte, so the caller's loop still
    // ends.
    i += 1;
    return c;
}

}  // namespace

std::string shortest_float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
    // gives "-0".
    const std::string sign = std::signbit(v) ? "-" : "";
    if (v == 0) return sign + "0";

    // The shortest digits that read back as v, from the scientific form "d.ddde±x", laid out
    // in plain positional notation: the reference reader never switches to an exponent.
    char buf[64];
    // Without a precision argument to_chars writes the fewest digits that read back exactly; the
    // sign was taken above, hence fabs.
    const auto end =
        std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific).ptr;
    const std::string sci(buf, end);
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t k = 0; k < e_at; ++k) {
        if (sci[k] != '.') digits += sci[k];
    }
    const int exp10 = std::stoi(sci.substr(e_at + 1));
    const int length = static_cast<int>(digits.size());
    // The number of digits before the decimal point. 100000 is "1e+05": one digit, point 6, so
    // five zeros follow. 1.5 has digits "15" and point 1, so it splits after the first. 1.5e-07
    // has point -6, so six zeros stand between "0." and "15".
    const int point = exp10 + 1;  // digits × 10^(point - length)

    if (point >= length)
        return sign + digits + std::string(static_cast<std::size_t>(point - length), '0');
    if (point > 0)
        return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // No step here: next_code_point advances i, and start keeps where the character began.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const std::uint32_t cp = next_code_point(text, i);
        switch (cp) {
            case 0:
                out += "\\0";
                // Goes on to the next character; falling out of the switch would escape it a
                // second time, as code point 0 is also in the invisible table.
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '"':
                out += "\\\"";
                continue;
            default:
                break;
        }
        if (is_invisible(cp)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
            out += hex;
        } else {
            // Visible characters are copied as their original bytes, so nothing has to be encoded
            // again.
            out.append(text.substr(start, i - start));
        }
    }
    return out + "\"";
}

std::string json_unexpected_text(const nlohmann::ordered_json& v) {
    using Json = nlohmann::ordered_json;
    switch (v.type()) {
        case Json::value_t::string:
            // Invalid UTF-8 in a caller's text must not throw.
            return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + shortest_float_text(v.get<double>()) + "`";
        case Json::value_t::null:
            return "null";
        case Json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

}  // namespace vorn::core
