#pragma once
// How the JSON reader names a value in its type errors: numbers in their shortest exact
// decimal form, strings quoted with their invisible characters written as escapes, so an
// error message shows a stray value unambiguously on one line.

#include <string>
#include <string_view>

namespace vorn::core {

// The shortest decimal text that reads back as `v`, always with a point or an exponent:
// 1.0, 1.5, 100.0, 1e16, 1.5e-7, 0.001, -0.0.
std::string shortest_float_text(double v);

// `text` (valid UTF-8) in double quotes; quotes and backslashes escaped with a backslash,
// \0 \t \r \n as such, and other invisible characters as \u{hex}.
std::string debug_quoted(std::string_view text);

}  // namespace vorn::core
