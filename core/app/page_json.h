#pragma once
// The JSON value the app's page-command bodies answer with: ordered, so a reply's fields reach
// the page in the order a body writes them.

#include <nlohmann/json.hpp>

#include "result.h"

namespace vorn::core::app {

using Json = nlohmann::ordered_json;

}  // namespace vorn::core::app
