#include "open_url.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "com_apartment.h"
#include "opener.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::shell::win {

namespace {

// The browser's registered command takes the address as one quoted argument ("%1"): a quote
// inside it would end that argument early, so it goes as its escape, which means the same.
std::wstring quoted_safe(const std::string& url) {
    std::wstring out;
    for (wchar_t c : core::wide_from_utf8(url)) {
        if (c == L'"')
            out += L"%22";
        else
            out += c;
    }
    return out;
}

}  // namespace

core::Status open_url(const std::string& url) {
    if (!is_web_address(url)) return core::CoreError::message(not_web_address_text(url));
    ComApartment com;
    const std::wstring address = quoted_safe(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No message box on failure (the error is the caller's to show), and the hand-over to the
    // browser ends before the call returns, whichever thread made it.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return core::last_windows_error();
    return {};
}

}  // namespace vorn::shell::win
