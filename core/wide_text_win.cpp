/*
 * Converts text by calling the Windows API twice, once without a buffer to learn the length and
 * once to fill a string of that size, and builds a child's environment from the results.
 */
#include <windows.h>

#include "wide_text.h"

namespace vorn::core {

std::wstring wide_from_utf8(std::string_view text) {
    // The API treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::wstring environment_block(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const auto& e : entries) block += wide_from_utf8(e) + L'\0';
    if (block.empty()) block += L'\0';
    // A=1 and B=2 become A=1, zero, B=2, zero, zero.
    return block + L'\0';
}

}  // namespace vorn::core
