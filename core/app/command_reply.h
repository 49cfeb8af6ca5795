#pragma once
// What a page-command body answers: a Result whose value the page is given as JSON, or whose
// error text it is given.

#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

#include "result.h"

namespace vorn::core::app {

using Json = nlohmann::ordered_json;

// A body's Result as the page's answer: the value's JSON (null for a Status), or the error.
template <typename T>
Result<Json> answer(Result<T> r) {
    if (!r) return r.error();
    if constexpr (std::is_void_v<T>)
        return Json(nullptr);
    else
        return Json(std::move(*r));
}

}  // namespace vorn::core::app
