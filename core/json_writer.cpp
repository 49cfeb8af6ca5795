/*
 * Serializes JSON values through one helper, which turns the library's exception for invalid UTF-8
 * into an error result.
 */
#include "json_writer.h"

namespace vorn::core {
namespace {

Result<std::string> dump(const nlohmann::ordered_json& value, int indent) {
    try {
        // Strict handling makes a bad byte throw where other modes replace or drop it; false
        // leaves non-ASCII characters unescaped.
        return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        return CoreError::io("string contains invalid UTF-8 characters");
    }
}

}  // namespace

Result<std::string> write_json_compact(const nlohmann::ordered_json& value) {
    return dump(value, -1);
}
Result<std::string> write_json_pretty(const nlohmann::ordered_json& value) {
    return dump(value, 2);
}

}  // namespace vorn::core
