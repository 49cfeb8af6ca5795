/*
 * Moves the reader's position through JSON text, with one half turning strings and numbers into
 * values and the other checking and skipping values without keeping them. The steps share text_
 * and pos_; one that fails records the error first and returns false, an empty optional or an
 * empty string, and its caller returns at once. A number starts in parse_integer and, unless it
 * stays an exact integer, ends in f64_from_parts as digits times a power of ten, or in
 * parse_exponent_overflow. Skipping checks syntax and depth, but not number ranges, surrogate
 * pairs or UTF-8.
 */
#include "json_scan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "json_util.h"
#include "text.h"

namespace vorn::core {

using namespace json_scan;

namespace {

// True when significand * 10 + digit would not fit in 64 bits.
bool overflows(std::uint64_t significand, std::uint64_t digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // max / 10 is 1844674407370955161 and max % 10 is 5, so with exactly that significand a digit
    // 5 still fits and a 6 does not. Testing before multiplying matters because unsigned
    // arithmetic would wrap silently.
    return significand >= max / 10 && (significand > max / 10 || digit > max % 10);
}

// The -1 for anything but a hex digit lets decode_hex_escape finish its four bytes before it
// reports the fault.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which parse_unicode_escape ensures.
// For example, 0xE9 takes the second branch and becomes C3 A9.
void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// 1e0 .. 1e308, each the double nearest to the power of ten.
const std::vector<double>& powers_of_ten() {
    // Built on the first call and kept. Parsing each power on its own gives the nearest double,
    // where multiplying up by ten would pile up rounding errors.
    static const std::vector<double> table = [] {
        std::vector<double> t;
        // 308 is the last power of ten a double can hold; 1e309 would be infinity.
        for (int i = 0; i <= 308; ++i)
            t.push_back(std::strtod(("1e" + std::to_string(i)).c_str(), nullptr));
        return t;
    }();
    return table;
}

}  // namespace

// ---- lexing ----

bool JsonReader::parse_colon() {
    const auto c = peek_past_whitespace();
    if (c == ':') {
        eat();
        return true;
    }
    // At the end of the text `c` is empty and unequal to ':', so both faults arrive here and
    // differ only in their message.
    fail_ahead(c ? "expected `:`" : eof_object);
    return false;
}

bool JsonReader::parse_ident(std::string_view rest) {
    // The first letter has been consumed by now, so `rest` is "ull" for null. A text cut short
    // gets the early-end message, a wrong letter the other one.
    return expect_bytes(rest, eof_value, "expected ident");
}

// Consumes `bytes` one by one; each is read before it is compared.
bool JsonReader::expect_bytes(std::string_view bytes, const char* at_end, const char* mismatch) {
    for (const char expected : bytes) {
        if (pos_ >= text_.size()) {
            fail_here(at_end);
            return false;
        }
        // The position moves on before the comparison, so a wrong byte is part of the column:
        // "nulx" fails at column 4.
        if (text_[pos_++] != expected) {
            fail_here(mismatch);
            return false;
        }
    }
    return true;
}

// The string after its opening quote, escapes decoded; it must be valid UTF-8.
std::string JsonReader::parse_string_body() {
    std::string out;
    // First byte not yet copied to `out`. Stretches without escapes are appended in one piece.
    std::size_t start = pos_;
    while (true) {
        while (pos_ < text_.size() && !is_escape(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ == text_.size()) {
            fail_here(eof_string);
            return {};
        }
        const char c = text_[pos_];
        if (c == '"') {
            out.append(text_.substr(start, pos_ - start));
            ++pos_;
            // Checked once on the whole decoded string, after the closing quote is consumed, so a
            // bad byte is reported at the end of the string and not where it stands.
            if (!is_valid_utf8(out)) {
                fail_here("invalid unicode code point");
                return {};
            }
            return out;
        }
        if (c == '\\') {
            out.append(text_.substr(start, pos_ - start));
            ++pos_;
            if (!parse_escape(out)) return {};
            // Continue after the escape, or its raw bytes would be copied as well as the decoded
            // character.
            start = pos_;
            continue;
        }
        // Step over the control byte so that the position includes it: a raw newline is reported
        // at column 0 of the next line.
        ++pos_;
        fail_here(control_in_string);
        return {};
    }
}

bool JsonReader::parse_escape(std::string& out) {
    if (pos_ >= text_.size()) {
        fail_here(eof_string);
        return false;
    }
    // The letter is consumed before it is judged, so an invalid escape is reported just after it.
    switch (text_[pos_++]) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            return parse_unicode_escape(out);
        default:
            fail_here("invalid escape");
            return false;
    }
}

std::optional<std::uint16_t> JsonReader::decode_hex_escape() {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        fail_here(eof_string);
        return std::nullopt;
    }
    std::uint16_t n = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        const int v =
            hex_value(static_cast<unsigned char>(text_[pos_ + static_cast<std::size_t>(k)]));
        if (v < 0) ok = false;
        n = static_cast<std::uint16_t>((n << 4) | (v < 0 ? 0 : v));
    }
    // All four bytes are consumed even if the first is bad, which puts the error after the fourth.
    pos_ += 4;
    if (!ok) {
        fail_here("invalid escape");
        return std::nullopt;
    }
    return n;
}

// After "\u": one code unit, or a surrogate pair written as two escapes; a lone
// surrogate is refused, since the text must stay valid UTF-8.
bool JsonReader::parse_unicode_escape(std::string& out) {
    const auto n1 = decode_hex_escape();
    if (!n1) return false;
    // A unit from 0xDC00 to 0xDFFF can only be the second half of a pair.
    if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) {
        fail_here("lone leading surrogate in hex escape");
        return false;
    }
    if (*n1 < 0xD800 || *n1 > 0xDBFF) {
        push_utf8(out, *n1);
        return true;
    }
    // `n1` is the first half of a pair here, so the second escape must follow directly.
    if (!expect_bytes("\\u", eof_string, "unexpected end of hex escape")) return false;
    const auto n2 = decode_hex_escape();
    if (!n2) return false;
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
        fail_here("lone leading surrogate in hex escape");
        return false;
    }
    push_utf8(out, ((static_cast<std::uint32_t>(*n1 - 0xD800) << 10) |
                    static_cast<std::uint32_t>(*n2 - 0xDC00)) +
                       0x10000);
    return true;
}

// ---- numbers ----
// Integers stay exact while they fit in 64 bits (negative ones in signed 64 bits); other
// numbers become doubles, built from the decimal digits and a power of ten.

std::optional<JsonReader::Number> JsonReader::parse_integer(bool positive) {
    if (pos_ >= text_.size()) {
        fail_here(eof_value);
        return std::nullopt;
    }
    const unsigned char first = static_cast<unsigned char>(text_[pos_++]);
    if (first == '0') {
        // A leading zero must stand alone, so 01 is refused at its second digit.
        if (is_digit(peek_or_null())) {
            fail_ahead(invalid_number);
            return std::nullopt;
        }
        return parse_number(positive, 0);
    }
    if (first < '1' || first > '9') {
        fail_here(invalid_number);
        return std::nullopt;
    }
    std::uint64_t significand = first - '0';
    while (is_digit(peek_or_null())) {
        const std::uint64_t digit = peek_or_null() - '0';
        // The digit that does not fit is left unread for parse_long_integer to count.
        // 18446744073709551616 arrives there as 1844674407370955161 with its last 6 still to come.
        if (overflows(significand, digit)) {
            const auto f = parse_long_integer(positive, significand);
            if (!f) return std::nullopt;
            return Number::float_value(*f);
        }
        eat();
        significand = significand * 10 + digit;
    }
    return parse_number(positive, significand);
}

std::optional<JsonReader::Number> JsonReader::parse_number(bool positive,
                                                           std::uint64_t significand) {
    const unsigned char c = peek_or_null();
    if (c == '.') {
        const auto f = parse_decimal(positive, significand, 0);
        if (!f) return std::nullopt;
        return Number::float_value(*f);
    }
    if (c == 'e' || c == 'E') {
        const auto f = parse_exponent(positive, significand, 0);
        if (!f) return std::nullopt;
        return Number::float_value(*f);
    }
    if (positive) return Number::unsigned_value(significand);
    // Two's complement negation; what does not come out negative (-0, or below the signed
    // range) is a double.
    const auto negated = static_cast<std::int64_t>(0 - significand);
    if (negated >= 0) return Number::float_value(-static_cast<double>(significand));
    return Number::signed_value(negated);
}

// Keeps the significand as it is and counts each further digit as a factor of ten, so the size
// stays right while the digits themselves are dropped.
std::optional<double> JsonReader::parse_long_integer(bool positive, std::uint64_t significand) {
    std::int32_t exponent = 0;
    while (true) {
        const unsigned char c = peek_or_null();
        if (is_digit(c)) {
            eat();
            ++exponent;
        } else if (c == '.') {
            return parse_decimal(positive, significand, exponent);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, significand, exponent);
        } else {
            return f64_from_parts(positive, significand, exponent);
        }
    }
}

// Digits after the point join the significand and lower the exponent by one each: 1.5 becomes 15
// with exponent -1. `exponent_before_point` is above zero when parse_long_integer has already
// dropped digits.
std::optional<double> JsonReader::parse_decimal(bool positive, std::uint64_t significand,
                                                std::int32_t exponent_before_point) {
    eat();  // '.'
    std::int32_t exponent_after_point = 0;
    while (is_digit(peek_or_null())) {
        const std::uint64_t digit = peek_or_null() - '0';
        if (overflows(significand, digit))
            return parse_decimal_overflow(positive, significand,
                                          exponent_before_point + exponent_after_point);
        eat();
        significand = significand * 10 + digit;
        --exponent_after_point;
    }
    // A point needs at least one digit after it. Text that ends here is an early end, any other
    // byte an invalid number.
    if (exponent_after_point == 0) {
        fail_ahead(pos_ < text_.size() ? invalid_number : eof_value);
        return std::nullopt;
    }
    const std::int32_t exponent = exponent_before_point + exponent_after_point;
    const unsigned char c = peek_or_null();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
    return f64_from_parts(positive, significand, exponent);
}

std::optional<double> JsonReader::parse_decimal_overflow(bool positive, std::uint64_t significand,
                                                         std::int32_t exponent) {
    // Digits past 64 bits of significand change the value by less than its precision.
    while (is_digit(peek_or_null())) eat();
    // The digits dropped above stand after the point, so the exponent stays as it is, unlike in
    // parse_long_integer.
    const unsigned char c = peek_or_null();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
    return f64_from_parts(positive, significand, exponent);
}

// `starting` is the exponent the digits already imply: 1.5e3 comes in as 15 with -1 and goes on as
// 15 with 2, which is 1500.
std::optional<double> JsonReader::parse_exponent(bool positive, std::uint64_t significand,
                                                 std::int32_t starting) {
    eat();  // 'e' or 'E'
    bool positive_exp = true;
    if (peek_or_null() == '+') {
        eat();
    } else if (peek_or_null() == '-') {
        eat();
        positive_exp = false;
    }
    if (pos_ >= text_.size()) {
        fail_here(eof_value);
        return std::nullopt;
    }
    const unsigned char first = static_cast<unsigned char>(text_[pos_++]);
    if (!is_digit(first)) {
        fail_here(invalid_number);
        return std::nullopt;
    }
    std::int32_t exp = first - '0';
    while (is_digit(peek_or_null())) {
        eat();
        const std::int32_t digit = text_[pos_ - 1] - '0';
        if (exp >= INT32_MAX / 10 && (exp > INT32_MAX / 10 || digit > INT32_MAX % 10))
            return parse_exponent_overflow(positive, significand == 0, positive_exp);
        exp = exp * 10 + digit;
    }
    // Added in 64 bits because the sum can leave the 32-bit range, for example -2 - 2147483647.
    // Clamping keeps the outcome, since an exponent that far out means zero or out of range
    // anyway.
    const std::int64_t wide =
        positive_exp ? std::int64_t{starting} + exp : std::int64_t{starting} - exp;
    const auto final_exp =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(wide, INT32_MIN, INT32_MAX));
    return f64_from_parts(positive, significand, final_exp);
}

std::optional<double> JsonReader::parse_exponent_overflow(bool positive, bool zero_significand,
                                                          bool positive_exp) {
    // An exponent beyond 32 bits: infinity is refused, a vanishing value is zero.
    if (!zero_significand && positive_exp) {
        // A zero significand does not get here: 0e99999999999 is simply zero.
        fail_here(out_of_range);
        return std::nullopt;
    }
    while (is_digit(peek_or_null())) eat();
    return positive ? 0.0 : -0.0;
}

std::optional<double> JsonReader::f64_from_parts(bool positive, std::uint64_t significand,
                                                 std::int32_t exponent) {
    const auto& pow10 = powers_of_ten();
    double f = static_cast<double>(significand);
    while (true) {
        // std::abs of INT32_MIN is undefined, so that case gets a magnitude that is certain to lie
        // beyond the table.
        const std::uint64_t magnitude = exponent == INT32_MIN
                                            ? std::uint64_t{1} << 40
                                            : static_cast<std::uint64_t>(std::abs(exponent));
        if (magnitude < pow10.size()) {
            if (exponent >= 0) {
                f *= pow10[magnitude];
                // An exponent within the table can still be too much: 2e308 is 2 times 1e308,
                // which is infinity.
                if (std::isinf(f)) {
                    fail_here(out_of_range);
                    return std::nullopt;
                }
            } else {
                f /= pow10[magnitude];
            }
            break;
        }
        // Zero stays zero under any exponent. Without this exit 0e999 would be refused as out of
        // range.
        if (f == 0) break;
        if (exponent >= 0) {
            fail_here(out_of_range);
            return std::nullopt;
        }
        // Very small values are divided in steps: 5e-324 becomes 5e-308 with exponent -16 left,
        // which the table can finish. Two such steps bring any 64-bit significand to zero, so the
        // loop ends soon even for a huge negative exponent.
        f /= 1e308;
        exponent += 308;
    }
    return positive ? f : -f;
}

// ---- skipping ----
// Iterative, with the open brackets on a small stack, so skipping needs no recursion.

void JsonReader::ignore_value() {
    std::string open;  // brackets outside the current one
    // The bracket of the container whose next value is due, empty while the outermost value is
    // read.
    std::optional<char> enclosing;
    while (true) {
        const auto c = peek_past_whitespace();
        if (!c) {
            fail_ahead(eof_value);
            return;
        }
        std::optional<char> frame;
        switch (*c) {
            case 'n':
            case 't':
            case 'f':
                eat();
                if (!parse_ident(*c == 'n' ? "ull" : *c == 't' ? "rue" : "alse")) return;
                break;
            case '-':
                eat();
                if (!ignore_integer()) return;
                break;
            case '"':
                eat();
                if (!ignore_string()) return;
                break;
            case '[':
            case '{':
                // The container around the new one moves onto the stack, so open.size() is the
                // number of skipped containers outside it.
                if (enclosing) open += *enclosing;
                enclosing.reset();
                // depth_ covers the containers being read around this value, so read and skipped
                // levels share one limit. The check precedes eat(), which puts the error at the
                // bracket itself.
                if (depth_ + open.size() >= static_cast<std::size_t>(json_depth_limit)) {
                    fail_ahead("recursion limit exceeded");
                    return;
                }
                eat();
                frame = static_cast<char>(*c);
                break;
            default:
                if (!is_digit(*c)) {
                    fail_ahead("expected value");
                    return;
                }
                // The digit is not eaten first, unlike the minus sign above, because
                // ignore_integer consumes the leading digit itself.
                if (!ignore_integer()) return;
        }

        // A comma may follow a finished value but not an opening bracket, where either the first
        // item or the closing bracket comes next.
        bool accept_comma = true;
        char current;
        if (frame) {
            accept_comma = false;
            current = *frame;
        } else if (enclosing) {
            current = *enclosing;
            enclosing.reset();
        } else if (!open.empty()) {
            current = open.back();
            open.pop_back();
        } else {
            return;
        }

        // Closes as many containers as end here. In [[1]] both brackets after the 1 are taken in
        // this loop, the second after the outer array has come back from `open`.
        while (true) {
            const auto d = peek_past_whitespace();
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            if (!((d == ']' && current == '[') || (d == '}' && current == '{'))) {
                if (!d) {
                    fail_ahead(current == '[' ? eof_list : eof_object);
                    return;
                }
                // After an opening bracket any other byte is left alone: it starts the first item
                // and is judged there.
                if (accept_comma) {
                    fail_ahead(current == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                    return;
                }
                break;
            }
            eat();
            // The outermost container is closed, and nothing after it is looked at.
            if (open.empty()) return;
            current = open.back();
            open.pop_back();
            accept_comma = true;
        }

        // In an object the key and colon are consumed here, so the top of the loop finds a value
        // in both kinds of container. A closing brace after a comma fails here as a missing key.
        if (current == '{') {
            auto d = peek_past_whitespace();
            if (d != '"') {
                fail_ahead(d ? "key must be a string" : eof_object);
                return;
            }
            eat();
            if (!ignore_string()) return;
            d = peek_past_whitespace();
            if (d != ':') {
                fail_ahead(d ? "expected `:`" : eof_object);
                return;
            }
            eat();
        }
        enclosing = current;
    }
}

bool JsonReader::ignore_integer() {
    // At the end of the text the 0 matches no digit and falls to the last branch, so a lone minus
    // is an invalid number here, where parse_integer reports an early end.
    const unsigned char first = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
    if (first == '0') {
        if (is_digit(peek_or_null())) {
            fail_ahead(invalid_number);
            return false;
        }
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek_or_null())) eat();
    } else {
        fail_here(invalid_number);
        return false;
    }
    const unsigned char c = peek_or_null();
    // Fraction and exponent are checked for form alone, so a skipped 1e999 passes although reading
    // it fails.
    if (c == '.') return ignore_decimal();
    if (c == 'e' || c == 'E') return ignore_exponent();
    return true;
}

bool JsonReader::ignore_decimal() {
    eat();
    bool any_digit = false;
    while (is_digit(peek_or_null())) {
        eat();
        any_digit = true;
    }
    if (!any_digit) {
        fail_ahead(invalid_number);
        return false;
    }
    const unsigned char c = peek_or_null();
    if (c == 'e' || c == 'E') return ignore_exponent();
    return true;
}

bool JsonReader::ignore_exponent() {
    eat();
    // One sign at most; a second one fails the digit test below.
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    const unsigned char first = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
    if (!is_digit(first)) {
        fail_here(invalid_number);
        return false;
    }
    while (is_digit(peek_or_null())) eat();
    return true;
}

bool JsonReader::ignore_string() {
    while (true) {
        while (pos_ < text_.size() && !is_escape(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ == text_.size()) {
            fail_here(eof_string);
            return false;
        }
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c != '\\') {
            // The position stays before the control byte, so the column is one less than
            // parse_string_body would report.
            fail_here(control_in_string);
            return false;
        }
        ++pos_;
        if (!ignore_escape()) return false;
    }
}

bool JsonReader::ignore_escape() {
    if (pos_ >= text_.size()) {
        fail_here(eof_string);
        return false;
    }
    switch (text_[pos_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u':
            // Four hex digits are enough here; whether they form half of a surrogate pair is not
            // examined.
            return decode_hex_escape().has_value();
        default:
            fail_here("invalid escape");
            return false;
    }
}

}  // namespace vorn::core
