#pragma once
// Typed records from JSON text, read in one pass straight into the caller's structs.
//
// Users see this reader's error texts inside our own messages ("~/.config/vorn/laptop.json
// is damaged: missing field `address` at line 4 column 1"), so the texts and positions follow
// one fixed convention: the line is 1-based and the column counts the bytes of that line up
// to where reading stopped when the fault was seen (just after a mistyped value, at the
// closing brace of an object that lacks a field, on the first byte of trailing text).
//
// Reads never throw. The first failure is kept; after it every read does nothing and returns
// a default value, so a record's reader can be written as straight-line code and the caller
// checks failed() once at the end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace vorn::core {

struct JsonError {
    std::string message;     // e.g. "missing field `address`"
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // bytes of the line up to the stopping point
    // "{message} at line {line} column {column}"
    std::string text() const;
};

class JsonReader;

// One member of a record: its key, whether it must be present, and how its value is read.
struct JsonField {
    std::string_view name;
    bool required = true;
    std::function<void(JsonReader&)> read;
};

class JsonReader {
  public:
    // Reads `text` in place: it must outlive the reader.
    explicit JsonReader(std::string_view text) : text_(text) {}

    bool failed() const { return error_.has_value(); }
    const JsonError& error() const { return *error_; }

    // A string; `expected` is how a type error names what was wanted ("a string").
    std::string read_string(std::string_view expected = "a string");
    bool read_bool();
    // An integer from 0 to `max`; `type_name` is how errors name the type ("u64", "u16").
    std::uint64_t read_unsigned(std::uint64_t max, std::string_view type_name);
    // Any integer that fits a signed 64-bit integer ("i64" in errors).
    std::int64_t read_signed();
    // Consumes a null and returns true; any other value is left for the next read.
    bool read_null();
    // Skips one value of any shape.
    void skip_value();
    // Skips one value of any shape and gives its text, for a value read later by other means.
    std::string_view read_raw();

    // An object: `member` is called with each key and reads that member's value, or leaves
    // it, and then it is skipped. A key given twice is handed over twice. `expected` names
    // the object in a type error ("a map", "struct Peer").
    void read_object(std::string_view expected,
                     const std::function<void(const std::string& key)>& member);
    // An array: `element` reads one element per call (one it leaves is skipped).
    void read_array(std::string_view expected, const std::function<void()>& element);
    // An object of named fields: members not among them are skipped whatever their value, a
    // field given twice fails with "duplicate field `x`", and when the object has ended the
    // first absent required field (in the order of `fields`) fails with "missing field `x`".
    // With `accept_array`, an array of the fields' values in their order is taken too; one
    // of another length fails with "invalid length N, expected {expected} with M elements".
    void read_record(std::string_view expected, const std::vector<JsonField>& fields,
                     bool accept_array = false);

    // Ends the document: only white space may follow the value ("trailing characters").
    void finish();
    // Fails at the current position with the caller's message, for a record's own checks.
    void fail(std::string message);

  private:
    struct Number;

    bool begin_value();
    std::optional<unsigned char> start_value();
    std::optional<unsigned char> peek_past_whitespace();
    unsigned char peek_or_null() const;
    void eat() { ++pos_; }
    void fail_at(std::size_t index, std::string message);
    // At the last byte read, or one further, at the byte the reader was looking at.
    void fail_here(std::string message) { fail_at(pos_, std::move(message)); }
    void fail_ahead(std::string message);
    bool enter_container();

    bool parse_colon();
    bool parse_ident(std::string_view rest);
    bool expect_bytes(std::string_view bytes, const char* at_end, const char* mismatch);
    std::string parse_string_body();
    bool parse_escape(std::string& out);
    bool parse_unicode_escape(std::string& out);
    std::optional<std::uint16_t> decode_hex_escape();
    std::optional<Number> parse_integer(bool positive);
    std::optional<Number> parse_number(bool positive, std::uint64_t significand);
    std::optional<double> parse_long_integer(bool positive, std::uint64_t significand);
    std::optional<double> parse_decimal(bool positive, std::uint64_t significand,
                                        std::int32_t exponent_before_point);
    std::optional<double> parse_decimal_overflow(bool positive, std::uint64_t significand,
                                                 std::int32_t exponent);
    std::optional<double> parse_exponent(bool positive, std::uint64_t significand,
                                         std::int32_t starting);
    std::optional<double> parse_exponent_overflow(bool positive, bool zero_significand,
                                                  bool positive_exp);
    std::optional<double> f64_from_parts(bool positive, std::uint64_t significand,
                                         std::int32_t exponent);
    void fail_invalid_type(std::string_view expected);

    void object_members(const std::function<void(const std::string& key)>& member);
    std::optional<unsigned char> next_item(bool& first, char close);
    void record_from_array(std::string_view expected, const std::vector<JsonField>& fields);

    void ignore_value();
    bool ignore_integer();
    bool ignore_decimal();
    bool ignore_exponent();
    bool ignore_string();
    bool ignore_escape();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    bool pending_colon_ = false;      // a key was read; its ':' comes before the value
    std::uint64_t values_begun_ = 0;  // tells whether a member callback read its value
    std::optional<JsonError> error_;
};

// Reading values into plain types, used by required_field and optional_field. A record type
// of its own gets a read_into overload in its namespace, found by argument lookup.
void read_into(JsonReader& r, std::string& out);
void read_into(JsonReader& r, bool& out);
void read_into(JsonReader& r, std::uint64_t& out);
void read_into(JsonReader& r, std::int64_t& out);
void read_into(JsonReader& r, std::uint32_t& out);
void read_into(JsonReader& r, std::uint16_t& out);
// A path is its text; a type error calls it "path string".
void read_into(JsonReader& r, std::filesystem::path& out);
// null gives none.
template <typename T>
void read_into(JsonReader& r, std::optional<T>& out);
template <typename T>
void read_into(JsonReader& r, std::vector<T>& out);
// An object whose keys map to values; a key given again replaces the earlier value.
template <typename T>
void read_into(JsonReader& r, std::map<std::string, T>& out);

template <typename T>
void read_into(JsonReader& r, std::optional<T>& out) {
    if (r.read_null()) {
        out.reset();
        return;
    }
    T value{};
    read_into(r, value);
    out = std::move(value);
}

template <typename T>
void read_into(JsonReader& r, std::vector<T>& out) {
    out.clear();
    r.read_array("a sequence", [&] {
        T value{};
        read_into(r, value);
        out.push_back(std::move(value));
    });
}

template <typename T>
void read_into(JsonReader& r, std::map<std::string, T>& out) {
    out.clear();
    r.read_object("a map", [&](const std::string& key) {
        T value{};
        read_into(r, value);
        out.insert_or_assign(key, std::move(value));
    });
}

template <typename T>
JsonField required_field(std::string_view name, T& out) {
    return JsonField{name, true, [&out](JsonReader& r) { read_into(r, out); }};
}

// Absent, the field keeps the value it had.
template <typename T>
JsonField optional_field(std::string_view name, T& out) {
    return JsonField{name, false, [&out](JsonReader& r) { read_into(r, out); }};
}

// A whole document read as T; the error is a message holding the reader's text.
template <typename T>
Result<T> parse_json_as(std::string_view text) {
    T value{};
    JsonReader r(text);
    read_into(r, value);
    r.finish();
    if (r.failed()) return CoreError::message(r.error().text());
    return value;
}

}  // namespace vorn::core
