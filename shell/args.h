#pragma once
// Typed reading of a call's arguments. Every failure is the dispatcher's text
// "invalid args `{key}` for command `{name}`: {error}", {error} in the JSON reader's words
// ("missing field `cols`", "invalid value: integer `70000`, expected u16",
// "invalid type: string \"7\", expected u64").

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "call.h"
#include "json.h"
#include "result.h"

namespace vorn::shell {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view error);
// "state not managed for field `{key}` on command `{command}`"
std::string state_not_managed_text(std::string_view key, std::string_view command);

class Args {
  public:
    explicit Args(const Call& call) : call_(call) {}

    // T is one of std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t,
    // std::vector<std::string>, Json (any value, present), Channel, or std::optional of one of
    // them (absent or null gives no value).
    template <typename T>
    core::Result<T> get(std::string_view key) const;

    // A record read by `reader`, whose error text becomes {error}. Absent or null is missing.
    template <typename T>
    core::Result<T> record(std::string_view key,
                           const std::function<core::Result<T>(const Json&)>& reader) const {
        const Json* v = find(key);
        if (!v || v->is_null()) return invalid(key, missing_text(key));
        auto r = reader(*v);
        if (!r) return invalid(key, r.error().text());
        return r;
    }

    // A shared state registered with the app; "state not managed" when it is not.
    template <typename T>
    core::Result<std::shared_ptr<T>> state(std::string_view key) const {
        if (App* app = call_.app())
            if (auto s = app->state<T>()) return s;
        return core::CoreError::message(state_not_managed_text(key, call_.command()));
    }

    // The failure text for `key`.
    core::CoreError invalid(std::string_view key, std::string_view error) const;

  private:
    const Json* find(std::string_view key) const;
    static std::string missing_text(std::string_view key);

    Call call_;
};

// The JSON reader's words for a value in "invalid type: {what}, expected ...":
// string "abc", integer `5`, floating point `1.5`, boolean `true`, null, map, sequence.
std::string json_unexpected_text(const Json& value);

}  // namespace vorn::shell
