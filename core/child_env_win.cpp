#include <windows.h>

#include "child_env.h"
#include "wide_text.h"

namespace vorn::core {

// The wide environment, not the C runtime's narrow copy: that one is in the ANSI code page
// and loses every character the code page lacks.
EnvList current_environment() {
    EnvList env;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block) return env;
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
        const std::wstring_view entry(e);
        // Entries such as "=C:=C:\\" keep the current folder of each drive; they are no variables.
        const auto eq = entry.find(L'=', 1);
        if (eq == std::wstring_view::npos || entry.front() == L'=') continue;
        env.emplace_back(utf8_from_wide(entry.substr(0, eq)), utf8_from_wide(entry.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return env;
}

std::optional<std::string> env_value(const std::string& name) {
    const std::wstring wname = wide_from_utf8(name);
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(),
                                                  static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return utf8_from_wide(value);
        }
        value.resize(n);
    }
}

void set_env_value(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableW(wide_from_utf8(name).c_str(), wide_from_utf8(value).c_str());
}

}  // namespace vorn::core
