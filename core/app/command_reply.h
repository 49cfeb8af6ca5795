#pragma once
// What a page-command body of the app's core answers: a Result whose value the page is given
// as JSON, or whose error text it is given.

#include <nlohmann/json.hpp>

#include "result.h"

namespace vorn::core::app {

using Json = nlohmann::ordered_json;

}  // namespace vorn::core::app
