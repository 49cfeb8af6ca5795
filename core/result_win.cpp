#include <cerrno>
#include <cstring>
#include <cwchar>

#include "result.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::core {

namespace {

std::string with_code(std::string text, const std::string& code) {
    return text + " (os error " + code + ")";
}

// The system's message for a code in the user's language, as Windows itself words it:
// "Access is denied." keeps its full stop; only the line break the table ends with goes.
std::string system_message(DWORD code, HMODULE messages) {
    wchar_t* text = nullptr;
    // Language 0: the thread's, then the user's, then the system's language.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS | (messages ? FORMAT_MESSAGE_FROM_HMODULE : 0),
        messages, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n ? utf8_from_wide(std::wstring_view(text, n)) : "";
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (message.empty()) message = "Windows error";
    return message;
}

// An errno of the C runtime: its own table, never the system's, whose codes mean other things
// (errno 32 is a broken pipe, Windows error 32 a sharing violation).
CoreError c_library_error(int code) {
    char buf[256] = {};
    if (strerror_s(buf, sizeof buf, code) != 0) buf[0] = '\0';
    return CoreError::os_text(code, with_code(buf, std::to_string(code)));
}

}  // namespace

CoreError CoreError::os(int code) {
    return windows_error(static_cast<DWORD>(code));
}

// The C++ library reports what Windows said in the system category and what the C runtime
// said (errno) in the generic one, both from one call (std::filesystem mixes them).
CoreError CoreError::os(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return os(ec.value());
    return c_library_error(ec.value());
}

CoreError CoreError::from_errno() {
    return c_library_error(errno);
}

CoreError windows_error(DWORD code, HMODULE messages) {
    return CoreError::os_text(static_cast<int>(code),
                              with_code(system_message(code, messages), std::to_string(code)));
}

}  // namespace vorn::core
