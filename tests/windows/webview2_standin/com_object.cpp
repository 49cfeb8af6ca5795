#include "com_object.h"

#include <objbase.h>

#include <atomic>
#include <cstring>

namespace vorn::test::webview2 {
namespace {
std::atomic<int> live{0};
}  // namespace

void count_object(int change) {
    live += change;
}
int live_object_count() {
    return live;
}

std::string utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    // A length of -1 makes the size include the terminating NUL: "ab" gives 3, and the last byte
    // is dropped once converted.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

HRESULT give_string(const std::string& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    const std::wstring value = wide(text);
    // One extra character for the terminator, which c_str() supplies to the copy.
    const std::size_t bytes = (value.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*out, value.c_str(), bytes);
    return S_OK;
}

HRESULT give_bool(bool value, BOOL* out) {
    if (out == nullptr) return E_POINTER;
    *out = value ? TRUE : FALSE;
    return S_OK;
}

HRESULT take_bool(BOOL value, bool* field) {
    *field = value != FALSE;
    return S_OK;
}

}  // namespace vorn::test::webview2
