/*
 * Parses JSON text under a callback that watches the nesting, and turns both ways of failing into
 * an error text beside a value left null.
 */
#include "json_util.h"

namespace vorn::core {
namespace {
struct TooDeep {};
}  // namespace

JsonParse parse_json_limited(std::string_view text) {
    JsonParse out;
    // Depth counts the containers already open: the 128th nested array arrives with 127 and
    // passes, the 129th with 128 and throws. Returning false instead would only discard that value
    // and read on.
    const auto limit = [](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json&) {
        if ((event == nlohmann::ordered_json::parse_event_t::object_start ||
             event == nlohmann::ordered_json::parse_event_t::array_start) &&
            depth >= json_depth_limit)
            throw TooDeep{};
        return true;
    };
    try {
        out.value = nlohmann::ordered_json::parse(text.begin(), text.end(), limit);
        out.ok = true;
    } catch (const TooDeep&) {
        out.error = "recursion limit exceeded";
    } catch (const nlohmann::json::exception& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace vorn::core
