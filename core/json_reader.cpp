/*
 * Reads JSON from text_ in one forward pass, with the caller asking for the type it expects next.
 * The typed reads go through begin_value, which refuses to go on after a failure, consumes a colon
 * still owed by an object key, and counts the value. Objects, arrays and records are walked
 * through next_item, with callbacks reading the contents. The first error stays in error_, and
 * later reads return empty values, so callers test for failure before using a result. finish comes
 * last, after the outermost value.
 */
#include "json_reader.h"

#include <algorithm>

#include "json_scan.h"
#include "json_util.h"
#include "path_text.h"

namespace vorn::core {

using namespace json_scan;

std::string JsonError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- positions and failures ----

void JsonReader::fail_at(std::size_t index, std::string message) {
    // The first failure wins: callers further up may report again while unwinding, and that must
    // not hide the cause.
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
    // One past pos_, so that the column counts the byte in front; at the end of the text there is
    // none to add.
    fail_at(std::min(text_.size(), pos_ + 1), std::move(message));
}

void JsonReader::fail(std::string message) {
    fail_here(std::move(message));
}

// Moves pos_ to the byte it returns but does not consume it.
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
    // object_members and read_array compare this count before and after a callback to learn
    // whether it read anything.
    ++values_begun_;
    // The colon is left until the value is asked for, so a callback can reject a key, as
    // read_record does for duplicates, before the colon is checked.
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
    // Lowered again only when the container closes properly. After a failure it stays raised,
    // which does not matter because begin_value then refuses further values.
    ++depth_;
    eat();
    return true;
}

// ---- type errors ----

// The value in front is of the wrong kind: read it far enough to say what it is.
void JsonReader::fail_invalid_type(std::string_view expected) {
    std::string found;
    const unsigned char c = peek_or_null();
    if (c == 'n' || c == 't' || c == 'f') {
        eat();
        // A broken literal ends here without the type error; the same holds for a bad number or
        // string below.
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
        // Brackets are not consumed, so the error lies at the opening one, while scalars have been
        // read to their end.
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
    // The empty string returned on failure looks like a real empty value; failed() tells them
    // apart.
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
        // parse_ident must run for both words; the second test then makes a well-formed "false"
        // return false.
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
    // With a max of 65535, 65535 is returned and 65536 falls through to "invalid value". A number
    // read as floating point, such as 1.5, is an "invalid type" instead.
    if (n->kind == Number::Kind::Unsigned && n->u <= max) return n->u;
    const std::string kind = n->kind == Number::Kind::Float ? "invalid type: " : "invalid value: ";
    fail_here(kind + n->describe() + ", expected " + std::string(type_name));
    return 0;
}

std::int64_t JsonReader::read_signed() {
    const auto c = start_value();
    if (!c) return 0;
    if (*c != '-' && !is_digit(*c)) {
        fail_invalid_type("i64");
        return 0;
    }
    if (*c == '-') eat();
    const auto n = parse_integer(*c != '-');
    if (!n) return 0;
    if (n->kind == Number::Kind::Signed) return n->i;
    // Numbers of the Unsigned kind fit up to 9223372036854775807; one more is reported as an
    // invalid value, not wrapped to a negative.
    if (n->kind == Number::Kind::Unsigned && n->u <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(n->u);
    const std::string kind = n->kind == Number::Kind::Float ? "invalid type: " : "invalid value: ";
    fail_here(kind + n->describe() + ", expected i64");
    return 0;
}

// On false without a failure the value is still unread, but its colon is consumed and it has been
// counted. The caller must then read or skip it itself, because the automatic skip in
// object_members and read_array no longer applies.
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

std::string_view JsonReader::read_raw() {
    if (!begin_value()) return {};
    // Skips leading white space first, so the slice starts at the value's own first byte.
    peek_past_whitespace();
    const std::size_t start = pos_;
    ignore_value();
    if (failed()) return {};
    // A view into text_, not a copy, so it must not outlive the text being read.
    return text_.substr(start, pos_ - start);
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
        // Set before the callback, so whichever read comes first, including the skip_value below,
        // consumes the colon.
        pending_colon_ = true;
        const std::uint64_t before = values_begun_;
        member(key);
        // An unchanged count means the callback ignored the key; the value must be passed over or
        // next_item would start in the middle of the member.
        if (!failed() && values_begun_ == before) skip_value();
        if (failed()) return;
    }
    // next_item returns none both at the closing bracket and on failure, and only the first may be
    // consumed.
    if (failed()) return;
    eat();
    --depth_;
}

// Between the items of a container that `close` ends: the first byte of the next item, its
// comma consumed; none at the closing bracket (left in place) or on a failure.
std::optional<unsigned char> JsonReader::next_item(bool& first, char close) {
    const bool object = close == '}';
    auto c = peek_past_whitespace();
    // Tested before the comma is handled, so "[]" and "[1]" end normally, while in "[1,]" the
    // bracket is met after the comma and is a trailing comma.
    if (c == close) return std::nullopt;
    if (c == ',' && !first) {
        eat();
        c = peek_past_whitespace();
    } else if (c && first) {
        // A leading comma is not rejected here but returned as the item's first byte:
        // object_members then reports that the key must be a string, and a typed read in an array
        // finds no value.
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
        // As with object members, an element the callback left alone is skipped.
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
    // Runs parallel to fields and serves two checks: a repeated key while reading, and an absent
    // required field afterwards.
    std::vector<bool> seen(fields.size(), false);
    object_members([&](const std::string& key) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // A key that matches no field ends the loop with nothing read, so object_members skips
            // its value.
            if (fields[i].name != key) continue;
            if (seen[i]) {
                // The colon is still unread here, so the error lies just after the repeated key.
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
        // The first missing field in list order is reported. An absent optional one is passed over
        // and its read function is not called.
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
            // next_item leaves the closing bracket in place, so the remaining fields meet it again
            // and can each be passed over if optional.
            if (!fields[i].required) continue;
            eat();
            // With three required fields, "[1,2]" stops at i = 2 and reports length 2, expected 3
            // elements.
            fail_here(length_error(i));
            return;
        }
        fields[i].read(*this);
        if (failed()) return;
    }
    // Past the last field only a comma (more elements) or the end may follow.
    if (const auto c = peek_past_whitespace(); c && *c != ',' && *c != ']') {
        fail_ahead("trailing characters");
        return;
    }
    // Starts at the full number even if optional fields were absent, so a short array accepted
    // above passes the final check. With two fields, "[1,2,3]" counts up to 3 and fails.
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

// ---- plain types ----

void read_into(JsonReader& r, std::string& out) {
    // In these overloads a failed read still assigns, leaving an empty, false or zero value in
    // out.
    out = r.read_string();
}
void read_into(JsonReader& r, bool& out) {
    out = r.read_bool();
}
void read_into(JsonReader& r, std::uint64_t& out) {
    out = r.read_unsigned(UINT64_MAX, "u64");
}
void read_into(JsonReader& r, std::int64_t& out) {
    out = r.read_signed();
}
void read_into(JsonReader& r, std::uint32_t& out) {
    // The cast loses nothing, because read_unsigned returns no value above the max it is given.
    out = static_cast<std::uint32_t>(r.read_unsigned(UINT32_MAX, "u32"));
}
void read_into(JsonReader& r, std::uint16_t& out) {
    out = static_cast<std::uint16_t>(r.read_unsigned(UINT16_MAX, "u16"));
}

void read_into(JsonReader& r, std::filesystem::path& out) {
    const std::string text = r.read_string("path string");
    out = path_from_utf8(text);
}

}  // namespace vorn::core
