#pragma once
// JSON text for the records we write. Compact has no white space at all; pretty puts each
// member and element on a line of its own, indented by two spaces per level, as
// "key": value, with no line feed after the last line. Strings are escaped only where JSON
// requires it (", \ and control characters); every other character is written as it is,
// so the strings must be valid UTF-8.

#include <nlohmann/json.hpp>
#include <string>

#include "result.h"

namespace vorn::core {

// Fails with an Io error "string contains invalid UTF-8 characters" for such a string.
Result<std::string> write_json_compact(const nlohmann::ordered_json& value);
Result<std::string> write_json_pretty(const nlohmann::ordered_json& value);

}  // namespace vorn::core
