#pragma once
// Text the runtime hands over through an out parameter: UTF-16 that it allocated and the caller
// frees, read as UTF-8.

#include <webview2_sdk.h>

#include <optional>
#include <string>

#include "wide_text.h"

namespace vorn::shell::win {

// What `(object->*get)(&text)` gives, or nothing when it fails.
template <class Object, class Interface>
std::optional<std::string> runtime_text(Object* object,
                                        HRESULT (STDMETHODCALLTYPE Interface::*get)(LPWSTR*)) {
    LPWSTR raw = nullptr;
    const HRESULT hr = (object->*get)(&raw);
    std::optional<std::string> text;
    if (SUCCEEDED(hr) && raw) text = core::utf8_from_wide(raw);
    if (raw) CoTaskMemFree(raw);
    return text;
}

}  // namespace vorn::shell::win
