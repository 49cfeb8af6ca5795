#pragma once
// What a page-command body answers: its JSON value, or the error text the page is given.

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace vorn::core::app {

using Json = nlohmann::ordered_json;
using CommandReply = std::variant<Json, std::string>;

}  // namespace vorn::core::app
