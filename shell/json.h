#pragma once
// The JSON type of the bridge: ordered, so results keep the field order their records declare.

#include <nlohmann/json.hpp>

namespace vorn::shell {

using Json = nlohmann::ordered_json;

}  // namespace vorn::shell
