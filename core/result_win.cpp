#include <cerrno>
#include <cstring>
#include <cwchar>

#include "result.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::core {

CoreError CoreError::os(int code) {
    char buf[256] = {};
    if (strerror_s(buf, sizeof buf, code) != 0) buf[0] = '\0';
    return CoreError(Kind::Io, std::string(buf) + " (os error " + std::to_string(code) + ")", code);
}

int CoreError::errno_value() {
    return errno;
}

CoreError windows_error(DWORD code, HMODULE messages) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS | (messages ? FORMAT_MESSAGE_FROM_HMODULE : 0),
        messages, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n ? utf8_from_wide(std::wstring_view(text, n)) : "";
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "Windows error";
    return CoreError::io(message + " (os error " + std::to_string(code) + ")");
}

}  // namespace vorn::core
