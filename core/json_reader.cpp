#include "json_reader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "json_describe.h"
#include "json_util.h"
#include "text.h"

namespace vorn::core {
namespace {

constexpr const char* eof_value = "EOF while parsing a value";
constexpr const char* eof_string = "EOF while parsing a string";
constexpr const char* eof_object = "EOF while parsing an object";
constexpr const char* eof_list = "EOF while parsing a list";
constexpr const char* invalid_number = "invalid number";
constexpr const char* out_of_range = "number out of range";
constexpr const char* control_in_string =
    "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_space(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
// Bytes that end a run of plain string content.
bool is_escape(unsigned char c) {
    return c == '"' || c == '\\' || c < 0x20;
}

// True when significand * 10 + digit would not fit in 64 bits.
bool overflows(std::uint64_t significand, std::uint64_t digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return significand >= max / 10 && (significand > max / 10 || digit > max % 10);
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    static const std::vector<double> table = [] {
        std::vector<double> t;
        for (int i = 0; i <= 308; ++i)
            t.push_back(std::strtod(("1e" + std::to_string(i)).c_str(), nullptr));
        return t;
    }();
    return table;
}

}  // namespace

struct JsonReader::Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    std::string describe() const {
        switch (kind) {
            case Kind::Unsigned:
                return "integer `" + std::to_string(u) + "`";
            case Kind::Signed:
                return "integer `" + std::to_string(i) + "`";
            case Kind::Float:
                break;
        }
        return "floating point `" + shortest_float_text(f) + "`";
    }
    static Number unsigned_value(std::uint64_t v) { return Number{Kind::Unsigned, v, 0, 0}; }
    static Number signed_value(std::int64_t v) { return Number{Kind::Signed, 0, v, 0}; }
    static Number float_value(double v) { return Number{Kind::Float, 0, 0, v}; }
};

std::string JsonError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- positions and failures ----

void JsonReader::fail_at(std::size_t index, std::string message) {
    if (error_) return;
    index = std::min(index, text_.size());
    const std::string_view head = text_.substr(0, index);
    const std::size_t last_lf = head.rfind('\n');
    const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    JsonError e;
    e.message = std::move(message);
    e.line = 1 + static_cast<std::size_t>(std::count(
                     head.begin(), head.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    e.column = index - line_start;
    error_ = std::move(e);
}

void JsonReader::fail_ahead(std::string message) {
    fail_at(std::min(text_.size(), pos_ + 1), std::move(message));
}

void JsonReader::fail(std::string message) {
    fail_here(std::move(message));
}

std::optional<unsigned char> JsonReader::peek_past_whitespace() {
    while (pos_ < text_.size() && is_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    return static_cast<unsigned char>(text_[pos_]);
}

unsigned char JsonReader::peek_or_null() const {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0;
}

bool JsonReader::begin_value() {
    if (failed()) return false;
    ++values_begun_;
    if (pending_colon_) {
        pending_colon_ = false;
        return parse_colon();
    }
    return true;
}

// The first byte of the next value, white space skipped; none (and a failure) at the end.
std::optional<unsigned char> JsonReader::start_value() {
    if (!begin_value()) return std::nullopt;
    const auto c = peek_past_whitespace();
    if (!c) fail_ahead(eof_value);
    return c;
}

// Checked at the opening bracket, before it is consumed, so deep input ends as an error.
bool JsonReader::enter_container() {
    if (depth_ >= static_cast<std::size_t>(json_depth_limit)) {
        fail_ahead("recursion limit exceeded");
        return false;
    }
    ++depth_;
    eat();
    return true;
}

// ---- lexing ----

bool JsonReader::parse_colon() {
    const auto c = peek_past_whitespace();
    if (c == ':') {
        eat();
        return true;
    }
    fail_ahead(c ? "expected `:`" : eof_object);
    return false;
}

bool JsonReader::parse_ident(std::string_view rest) {
    return expect_bytes(rest, eof_value, "expected ident");
}

// Consumes `bytes` one by one; each is read before it is compared.
bool JsonReader::expect_bytes(std::string_view bytes, const char* at_end, const char* mismatch) {
    for (const char expected : bytes) {
        if (pos_ >= text_.size()) {
            fail_here(at_end);
            return false;
        }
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
            start = pos_;
            continue;
        }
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
    if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) {
        fail_here("lone leading surrogate in hex escape");
        return false;
    }
    if (*n1 < 0xD800 || *n1 > 0xDBFF) {
        push_utf8(out, *n1);
        return true;
    }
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
    const unsigned char c = peek_or_null();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
    return f64_from_parts(positive, significand, exponent);
}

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
        const std::uint64_t magnitude = exponent == INT32_MIN
                                            ? std::uint64_t{1} << 40
                                            : static_cast<std::uint64_t>(std::abs(exponent));
        if (magnitude < pow10.size()) {
            if (exponent >= 0) {
                f *= pow10[magnitude];
                if (std::isinf(f)) {
                    fail_here(out_of_range);
                    return std::nullopt;
                }
            } else {
                f /= pow10[magnitude];
            }
            break;
        }
        if (f == 0) break;
        if (exponent >= 0) {
            fail_here(out_of_range);
            return std::nullopt;
        }
        f /= 1e308;
        exponent += 308;
    }
    return positive ? f : -f;
}

// ---- type errors ----

// The value in front is of the wrong kind: read it far enough to say what it is.
void JsonReader::fail_invalid_type(std::string_view expected) {
    std::string found;
    const unsigned char c = peek_or_null();
    if (c == 'n' || c == 't' || c == 'f') {
        eat();
        if (!parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return;
        found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
    } else if (c == '-' || is_digit(c)) {
        if (c == '-') eat();
        const auto n = parse_integer(c != '-');
        if (!n) return;
        found = n->describe();
    } else if (c == '"') {
        eat();
        const std::string s = parse_string_body();
        if (failed()) return;
        found = "string " + debug_quoted(s);
    } else if (c == '[') {
        found = "sequence";
    } else if (c == '{') {
        found = "map";
    } else {
        fail_ahead("expected value");
        return;
    }
    fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

// ---- typed reads ----

std::string JsonReader::read_string(std::string_view expected) {
    const auto c = start_value();
    if (!c) return {};
    if (*c != '"') {
        fail_invalid_type(expected);
        return {};
    }
    eat();
    return parse_string_body();
}

bool JsonReader::read_bool() {
    const auto c = start_value();
    if (!c) return false;
    if (*c == 't' || *c == 'f') {
        eat();
        return parse_ident(*c == 't' ? "rue" : "alse") && *c == 't';
    }
    fail_invalid_type("a boolean");
    return false;
}

std::uint64_t JsonReader::read_unsigned(std::uint64_t max, std::string_view type_name) {
    const auto c = start_value();
    if (!c) return 0;
    if (*c != '-' && !is_digit(*c)) {
        fail_invalid_type(type_name);
        return 0;
    }
    if (*c == '-') eat();
    const auto n = parse_integer(*c != '-');
    if (!n) return 0;
    if (n->kind == Number::Kind::Unsigned && n->u <= max) return n->u;
    const std::string kind = n->kind == Number::Kind::Float ? "invalid type: " : "invalid value: ";
    fail_here(kind + n->describe() + ", expected " + std::string(type_name));
    return 0;
}

bool JsonReader::read_null() {
    if (!begin_value()) return false;
    if (peek_past_whitespace() != 'n') return false;
    eat();
    return parse_ident("ull");
}

void JsonReader::skip_value() {
    if (!begin_value()) return;
    ignore_value();
}

void JsonReader::finish() {
    if (failed()) return;
    if (peek_past_whitespace()) fail_ahead("trailing characters");
}

// ---- containers ----

void JsonReader::read_object(std::string_view expected,
                             const std::function<void(const std::string& key)>& member) {
    const auto c = start_value();
    if (!c) return;
    if (*c != '{') {
        fail_invalid_type(expected);
        return;
    }
    object_members(member);
}

// At the '{': each member's key goes to `member`, whose value is skipped when it is left.
void JsonReader::object_members(const std::function<void(const std::string& key)>& member) {
    if (!enter_container()) return;
    bool first = true;
    while (const auto c = next_item(first, '}')) {
        if (*c != '"') {
            fail_ahead("key must be a string");
            return;
        }
        eat();
        const std::string key = parse_string_body();
        if (failed()) return;
        pending_colon_ = true;
        const std::uint64_t before = values_begun_;
        member(key);
        if (!failed() && values_begun_ == before) skip_value();
        if (failed()) return;
    }
    if (failed()) return;
    eat();
    --depth_;
}

// Between the items of a container that `close` ends: the first byte of the next item, its
// comma consumed; none at the closing bracket (left in place) or on a failure.
std::optional<unsigned char> JsonReader::next_item(bool& first, char close) {
    const bool object = close == '}';
    auto c = peek_past_whitespace();
    if (c == close) return std::nullopt;
    if (c == ',' && !first) {
        eat();
        c = peek_past_whitespace();
    } else if (c && first) {
        first = false;
    } else if (c) {
        fail_ahead(object ? "expected `,` or `}`" : "expected `,` or `]`");
        return std::nullopt;
    } else {
        fail_ahead(object ? eof_object : eof_list);
        return std::nullopt;
    }
    if (!c) {
        fail_ahead(eof_value);
        return std::nullopt;
    }
    if (*c == close) {
        fail_ahead("trailing comma");
        return std::nullopt;
    }
    return c;
}

void JsonReader::read_array(std::string_view expected, const std::function<void()>& element) {
    const auto c = start_value();
    if (!c) return;
    if (*c != '[') {
        fail_invalid_type(expected);
        return;
    }
    if (!enter_container()) return;
    bool first = true;
    while (next_item(first, ']')) {
        const std::uint64_t before = values_begun_;
        element();
        if (!failed() && values_begun_ == before) skip_value();
        if (failed()) return;
    }
    if (failed()) return;
    eat();
    --depth_;
}

void JsonReader::read_record(std::string_view expected, const std::vector<JsonField>& fields,
                             bool accept_array) {
    const auto c = start_value();
    if (!c) return;
    if (*c == '[' && accept_array) {
        record_from_array(expected, fields);
        return;
    }
    if (*c != '{') {
        fail_invalid_type(expected);
        return;
    }
    std::vector<bool> seen(fields.size(), false);
    object_members([&](const std::string& key) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != key) continue;
            if (seen[i]) {
                peek_past_whitespace();
                fail_here("duplicate field `" + key + "`");
                return;
            }
            seen[i] = true;
            fields[i].read(*this);
            return;
        }
    });
    if (failed()) return;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) {
            fail_here("missing field `" + std::string(fields[i].name) + "`");
            return;
        }
    }
}

// The fields' values in their order. Too few or too many is reported once the array has
// ended, with the number of elements it held.
void JsonReader::record_from_array(std::string_view expected,
                                   const std::vector<JsonField>& fields) {
    if (!enter_container()) return;
    const auto length_error = [&](std::size_t n) {
        return "invalid length " + std::to_string(n) + ", expected " + std::string(expected) +
               " with " + std::to_string(fields.size()) + " element" +
               (fields.size() == 1 ? "" : "s");
    };
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!next_item(first, ']')) {
            if (failed()) return;
            if (!fields[i].required) continue;
            eat();
            fail_here(length_error(i));
            return;
        }
        fields[i].read(*this);
        if (failed()) return;
    }
    std::size_t count = fields.size();
    while (next_item(first, ']')) {
        skip_value();
        if (failed()) return;
        ++count;
    }
    if (failed()) return;
    eat();
    --depth_;
    if (count != fields.size()) fail_here(length_error(count));
}

// ---- skipping ----
// Iterative, with the open brackets on a small stack, so skipping needs no recursion.

void JsonReader::ignore_value() {
    std::string open;  // brackets outside the current one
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
                if (enclosing) open += *enclosing;
                enclosing.reset();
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
                if (!ignore_integer()) return;
        }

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
                if (accept_comma) {
                    fail_ahead(current == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
                    return;
                }
                break;
            }
            eat();
            if (open.empty()) return;
            current = open.back();
            open.pop_back();
            accept_comma = true;
        }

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
            return decode_hex_escape().has_value();
        default:
            fail_here("invalid escape");
            return false;
    }
}

// ---- plain types ----

void read_into(JsonReader& r, std::string& out) {
    out = r.read_string();
}
void read_into(JsonReader& r, bool& out) {
    out = r.read_bool();
}
void read_into(JsonReader& r, std::uint64_t& out) {
    out = r.read_unsigned(UINT64_MAX, "u64");
}
void read_into(JsonReader& r, std::uint32_t& out) {
    out = static_cast<std::uint32_t>(r.read_unsigned(UINT32_MAX, "u32"));
}
void read_into(JsonReader& r, std::uint16_t& out) {
    out = static_cast<std::uint16_t>(r.read_unsigned(UINT16_MAX, "u16"));
}

void read_into(JsonReader& r, std::filesystem::path& out) {
    const std::string text = r.read_string("path string");
    out = std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace vorn::core
