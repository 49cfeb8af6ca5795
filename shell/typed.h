#pragma once
// The one way a page command's body is registered: the arguments it reads, by key and type,
// read before it runs, so that the table describes every key a body reads and the first bad
// one rejects the call with the dispatcher's text. A body may take the Call first (for the
// window, the app or to answer later) and injected states (State<T>) among its arguments; it
// returns core::Result<T>, answered as T's JSON value (null for Status).

#include <array>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "args.h"
#include "call.h"
#include "commands.h"
#include "json.h"
#include "result.h"

namespace vorn::shell {

// A state registered with the app, handed to a body; its key names it in "state not managed".
// The page does not send it, so it is not among the command's described arguments.
template <typename T>
class State {
  public:
    State() = default;
    explicit State(std::shared_ptr<T> state) : state_(std::move(state)) {}
    T& operator*() const { return *state_; }
    T* operator->() const { return state_.get(); }

  private:
    std::shared_ptr<T> state_;
};

// How a body's argument of type T is described and read. The page's plain values read through
// Args::get; the app adds its records by specialising this with a `spec` and a `read`.
template <typename T>
struct ArgRead {
    static constexpr bool from_page = true;
    static ArgSpec spec(std::string_view key) { return arg_spec<T>(key); }
    static core::Result<T> read(const Args& args, std::string_view key) { return args.get<T>(key); }
};

template <typename T>
struct ArgRead<State<T>> {
    static constexpr bool from_page = false;
    static core::Result<State<T>> read(const Args& args, std::string_view key) {
        auto s = args.state<T>(key);
        if (!s) return s.error();
        return State<T>(std::move(*s));
    }
};

// A state the body can do without: none when the app has not registered it.
template <typename T>
struct ArgRead<std::optional<State<T>>> {
    static constexpr bool from_page = false;
    static core::Result<std::optional<State<T>>> read(const Args& args, std::string_view key) {
        auto s = args.state<T>(key);
        if (!s) return std::optional<State<T>>();
        return std::optional<State<T>>(State<T>(std::move(*s)));
    }
};

// A body's Result as the page's answer: the value's JSON (null for a Status), or the error.
template <typename T>
core::Result<Json> answer(core::Result<T> r) {
    if (!r) return r.error();
    if constexpr (std::is_void_v<T>)
        return Json(nullptr);
    else
        return Json(std::move(*r));
}

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<core::Result<T>> : std::true_type {};

namespace detail {

template <typename T>
bool read_one(const Args& args, std::string_view key, T& out,
              std::optional<core::CoreError>& error) {
    auto r = ArgRead<T>::read(args, key);
    if (!r) {
        error = r.error();
        return false;
    }
    out = std::move(*r);
    return true;
}

// Reads the page's arguments only, as the body's reading would, without the injected states.
template <typename T>
bool check_one(const Args& args, std::string_view key, std::optional<core::CoreError>& error) {
    if constexpr (ArgRead<T>::from_page) {
        T ignored;
        return read_one(args, key, ignored, error);
    }
    return true;
}

}  // namespace detail

// A body taking the arguments A..., read in order from `keys`; one that takes the Call gets it
// before them.
template <typename... A, typename F>
DescribedBody typed(std::array<std::string_view, sizeof...(A)> keys, F body) {
    constexpr bool takes_call = std::is_invocable_v<const F&, const Call&, A&...>;
    static_assert(takes_call || std::is_invocable_v<const F&, A&...>,
                  "the body takes the arguments A..., after the Call or without it");
    using Answer =
        typename std::conditional_t<takes_call, std::invoke_result<const F&, const Call&, A&...>,
                                    std::invoke_result<const F&, A&...>>::type;
    static_assert(IsResult<Answer>::value, "a body answers core::Result<T>");

    DescribedBody described;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if constexpr (ArgRead<A>::from_page)
                    described.args.push_back(ArgRead<A>::spec(keys[I]));
            }(),
            ...);
    }
    (std::index_sequence_for<A...>{});

    described.check = [keys](const Call& call) -> core::Status {
        Args args(call);
        std::optional<core::CoreError> error;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)(detail::check_one<A>(args, keys[I], error) && ...);
        }
        (std::index_sequence_for<A...>{});
        if (error) return *error;
        return {};
    };
    described.body = [keys, body = std::move(body)](const Call& call) -> core::Result<Json> {
        Args args(call);
        std::tuple<A...> values;
        std::optional<core::CoreError> error;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)(detail::read_one(args, keys[I], std::get<I>(values), error) && ...);
        }
        (std::index_sequence_for<A...>{});
        if (error) return *error;
        if constexpr (takes_call)
            return answer(std::apply([&](A&... a) { return body(call, a...); }, values));
        else
            return answer(std::apply(body, values));
    };
    return described;
}

// A body that reads no arguments.
template <typename F>
DescribedBody none(F body) {
    return typed<>({}, std::move(body));
}

}  // namespace vorn::shell
