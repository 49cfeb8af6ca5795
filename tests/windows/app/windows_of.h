#pragma once
// The top-level windows a process shows, as the tests find them from outside it: the app's
// main window, a message box and its text, an installer's pages.

#include <windows.h>

#include <string>
#include <vector>

namespace vorn::test {

// The visible top-level windows of process `pid` (every process when 0) whose class is
// `window_class` ("#32770" for a dialog).
inline std::vector<HWND> windows_of(DWORD pid, const wchar_t* window_class) {
    struct Search {
        DWORD pid;
        const wchar_t* window_class;
        std::vector<HWND> found;
    } search{pid, window_class, {}};
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t name[256] = {};
            ::GetClassNameW(window, name, 256);
            if ((s.pid == 0 || owner == s.pid) && std::wstring(name) == s.window_class &&
                ::IsWindowVisible(window))
                s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline std::wstring window_text(HWND window) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The text a message box shows (its static control, 0xFFFF), empty for any other window.
inline std::wstring message_box_text(HWND box) {
    HWND text = ::GetDlgItem(box, 0xFFFF);
    return text ? window_text(text) : std::wstring();
}

// Presses button `id` of a dialog, as a click on it does.
inline void press(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

}  // namespace vorn::test
