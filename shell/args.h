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
#include <type_traits>
#include <vector>

#include "app.h"
#include "call.h"
#include "commands.h"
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

// How Args::get<T> reads `key`, as an argument description.
template <typename T>
struct ArgTypeName;
template <>
struct ArgTypeName<std::string> {
    static constexpr const char* name = "string";
};
template <>
struct ArgTypeName<bool> {
    static constexpr const char* name = "bool";
};
template <>
struct ArgTypeName<std::uint16_t> {
    static constexpr const char* name = "u16";
};
template <>
struct ArgTypeName<std::uint32_t> {
    static constexpr const char* name = "u32";
};
template <>
struct ArgTypeName<std::uint64_t> {
    static constexpr const char* name = "u64";
};
template <>
struct ArgTypeName<std::vector<std::string>> {
    static constexpr const char* name = "strings";
};
template <>
struct ArgTypeName<Json> {
    static constexpr const char* name = "json";
};
template <>
struct ArgTypeName<Channel> {
    static constexpr const char* name = "channel";
};

template <typename T>
ArgSpec arg_spec(std::string_view key) {
    return ArgSpec{std::string(key), ArgTypeName<T>::name, false};
}
template <typename T>
requires requires {
    typename T::value_type;
} && std::is_same_v<T, std::optional<typename T::value_type>> ArgSpec
arg_spec(std::string_view key) {
    return ArgSpec{std::string(key), ArgTypeName<typename T::value_type>::name, true};
}

}  // namespace vorn::shell
