/*
 * Classifies single bytes of JSON text, holds the fixed fault texts and carries one scanned
 * number. The byte tests take unsigned char, so bytes of 0x80 and above compare as large values
 * and not as negative ones. A number is stored as one of three kinds, and its wording in messages
 * follows from that kind.
 */
#pragma once
// Shared by the two halves of JsonReader: the scanner (json_scan.cpp: strings, numbers,
// skipping) and the typed reads (json_reader.cpp). Not for use outside them.

#include <cstdint>
#include <string>

#include "json_describe.h"
#include "json_reader.h"

namespace vorn::core::json_scan {

inline constexpr const char* eof_value = "EOF while parsing a value";
inline constexpr const char* eof_string = "EOF while parsing a string";
inline constexpr const char* eof_object = "EOF while parsing an object";
inline constexpr const char* eof_list = "EOF while parsing a list";
inline constexpr const char* invalid_number = "invalid number";
inline constexpr const char* out_of_range = "number out of range";
inline constexpr const char* control_in_string =
    "control character (\\u0000-\\u001F) found while parsing a string";

inline bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool is_space(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
// Bytes that end a run of plain string content.
inline bool is_escape(unsigned char c) {
    // Bytes of multi-byte UTF-8 characters are 0x80 or above, so they stay inside a run.
    return c == '"' || c == '\\' || c < 0x20;
}

}  // namespace vorn::core::json_scan

namespace vorn::core {

// Only the field that kind names holds the value; the factories leave the other two at 0, so check
// kind before reading one.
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

}  // namespace vorn::core
