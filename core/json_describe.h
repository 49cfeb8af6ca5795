#pragma once
// How the JSON reader names a value in its type errors: numbers in their shortest exact
// positional decimal form, strings quoted with their invisible characters written as escapes, so an
// error message shows a stray value unambiguously on one line.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorn::core {

// The shortest digits that read back as `v`, written out in full without an exponent and
// without a point for whole values: 1, 1.5, 100000, 10000000000000000, 0.00000015, -0.
std::string shortest_float_text(double v);

// `text` (valid UTF-8) in double quotes; quotes and backslashes escaped with a backslash,
// \0 \t \r \n as such, and other invisible characters as \u{hex}.
std::string debug_quoted(std::string_view text);

// What a value was, in the reader's words for "invalid type: {what}, expected ...":
// string "abc", integer `5`, floating point `1.5`, boolean `true`, null, map, sequence.
std::string json_unexpected_text(const nlohmann::ordered_json& value);

}  // namespace vorn::core
