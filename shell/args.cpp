/*
 * Turns the JSON arguments of a command into C++ values and words the failures. Args::get finds
 * the key, hands its value to the Reader of the wanted type and, if that fails, wraps the Reader's
 * short error with the key and the command name. Readers therefore know nothing of keys. The
 * template bodies live here, so the list of instantiations at the end decides which types other
 * source files can ask for.
 */
#include "args.h"

#include <limits>

#include "json_describe.h"

namespace vorn::shell {

namespace {

using core::CoreError;
using core::json_unexpected_text;
using core::Result;

// Tells two failures apart: an integer outside the range of U is an invalid value, and anything
// that is not an integer, 2.0 included, is an invalid type.
template <typename U>
Result<U> read_unsigned(const Json& v, const char* expected) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Compared at 64 bits before the cast, which would quietly turn 70000 into 4464 for u16.
        // For u64 the test can never be true.
        if (n > std::numeric_limits<U>::max())
            return CoreError::message("invalid value: integer `" + std::to_string(n) +
                                      "`, expected " + expected);
        return static_cast<U>(n);
    }
    // Non-negative integers from parsed text were handled above, so what arrives here is negative,
    // such as -1.
    if (v.is_number_integer())
        return CoreError::message("invalid value: integer `" +
                                  std::to_string(v.get<std::int64_t>()) + "`, expected " +
                                  expected);
    return CoreError::message("invalid type: " + json_unexpected_text(v) + ", expected " +
                              expected);
}

// Left without a definition, so that asking for a type with no specialization below fails to
// compile.
template <typename T>
struct Reader;

// Nothing is converted: the number 5 is an error here, not the text "5".
template <>
struct Reader<std::string> {
    static Result<std::string> read(const Json& v, const Call&) {
        if (!v.is_string())
            return CoreError::message("invalid type: " + json_unexpected_text(v) +
                                      ", expected a string");
        return v.get<std::string>();
    }
};

// Neither 1 nor the string "true" passes for a boolean.
template <>
struct Reader<bool> {
    static Result<bool> read(const Json& v, const Call&) {
        if (!v.is_boolean())
            return CoreError::message("invalid type: " + json_unexpected_text(v) +
                                      ", expected a boolean");
        return v.get<bool>();
    }
};

template <>
struct Reader<std::uint16_t> {
    static Result<std::uint16_t> read(const Json& v, const Call&) {
        return read_unsigned<std::uint16_t>(v, "u16");
    }
};
template <>
struct Reader<std::uint32_t> {
    static Result<std::uint32_t> read(const Json& v, const Call&) {
        return read_unsigned<std::uint32_t>(v, "u32");
    }
};
template <>
struct Reader<std::uint64_t> {
    static Result<std::uint64_t> read(const Json& v, const Call&) {
        return read_unsigned<std::uint64_t>(v, "u64");
    }
};

template <>
struct Reader<std::vector<std::string>> {
    static Result<std::vector<std::string>> read(const Json& v, const Call& call) {
        if (!v.is_array())
            return CoreError::message("invalid type: " + json_unexpected_text(v) +
                                      ", expected a sequence");
        std::vector<std::string> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            // The first bad element fails the whole list with that element's own error: ["a", 1]
            // reports the integer `1`, without its index.
            auto s = Reader<std::string>::read(item, call);
            if (!s) return s.error();
            out.push_back(std::move(*s));
        }
        return out;
    }
};

template <>
struct Reader<Json> {
    // Takes null as a value like any other, so a required Json argument fails only when its key is
    // absent.
    static Result<Json> read(const Json& v, const Call&) { return v; }
};

// A page channel arrives as {"__vornChannel": <u32>}.
template <>
struct Reader<Channel> {
    static Result<Channel> read(const Json& v, const Call& call) {
        // Exactly one key is asked for; an object with a second key beside the marker gets the
        // type error at the end.
        if (v.is_object() && v.size() == 1 && v.contains("__vornChannel")) {
            const Json& id = v["__vornChannel"];
            // The id is checked at 64 bits before it is narrowed. Otherwise 4294967296 would be
            // taken for channel 0.
            if (id.is_number_unsigned() &&
                id.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
                return call.channel(static_cast<std::uint32_t>(id.get<std::uint64_t>()));
            return CoreError::message("invalid channel id " + id.dump() +
                                      ", expected a channel made by vornShell.Channel");
        }
        return CoreError::message("invalid type: " + json_unexpected_text(v) +
                                  ", expected a channel made by vornShell.Channel");
    }
};

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view error) {
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(command).append("`: ").append(error);
    return s;
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
    std::string s = "state not managed for field `";
    s.append(key).append("` on command `").append(command).append("`");
    return s;
}

core::CoreError Args::invalid(std::string_view key, std::string_view error) const {
    return core::CoreError::message(invalid_args_text(key, call_.command(), error));
}

const Json* Args::find(std::string_view key) const {
    const Json& args = call_.args();
    // Arguments that are not an object have no keys, so a required read reports a missing field
    // and an optional one gives no value.
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::string Args::missing_text(std::string_view key) {
    std::string s = "missing field `";
    s.append(key).append("`");
    return s;
}

namespace {
// Lets get() tell std::optional from the plain types at compile time.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace

template <typename T>
Result<T> Args::get(std::string_view key) const {
    const Json* v = find(key);
    // The branch not taken is discarded at compile time, which matters both ways: plain types need
    // not have a value_type, and Reader has no specialization for std::optional.
    if constexpr (IsOptional<T>::value) {
        using V = typename T::value_type;
        // For an optional Json too, an explicit null gives no value, not a Json null.
        if (!v || v->is_null()) return T();
        auto r = Reader<V>::read(*v, call_);
        if (!r) return invalid(key, r.error().text());
        return T(std::move(*r));
    } else {
        // Only an absent key is missing here. A null goes on to the Reader, so a string argument
        // reports "invalid type: null", whereas record() calls null missing.
        if (!v) return invalid(key, missing_text(key));
        auto r = Reader<T>::read(*v, call_);
        if (!r) return invalid(key, r.error().text());
        return r;
    }
}

// Makes the plain and the optional form of one type. A type left off the list would still compile
// in another source file but fail to link.
#define VORN_ARGS_TYPE(T)                                    \
    template Result<T> Args::get<T>(std::string_view) const; \
    template Result<std::optional<T>> Args::get<std::optional<T>>(std::string_view) const;

VORN_ARGS_TYPE(std::string)
VORN_ARGS_TYPE(bool)
VORN_ARGS_TYPE(std::uint16_t)
VORN_ARGS_TYPE(std::uint32_t)
VORN_ARGS_TYPE(std::uint64_t)
VORN_ARGS_TYPE(std::vector<std::string>)
VORN_ARGS_TYPE(Json)
VORN_ARGS_TYPE(Channel)

#undef VORN_ARGS_TYPE

}  // namespace vorn::shell
