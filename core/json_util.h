#pragma once
// JSON from outside the process (API replies, tool output) is parsed with a nesting limit,
// so a hostile or broken reply cannot exhaust the stack.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorn::core {

inline constexpr int json_depth_limit = 128;

struct JsonParse {
    bool ok = false;
    nlohmann::ordered_json value;
    std::string error;  // the parser's text when !ok
};

// Parses `text` as one JSON value; more than json_depth_limit nested arrays or objects fail.
JsonParse parse_json_limited(std::string_view text);

}  // namespace vorn::core
