// What the web view may do beyond showing the app's pages: as little as the pages need. And the
// environment variables by which anyone who can start the app would change the runtime it
// starts: extra browser arguments (a remote-debugging port opens every command the pages may
// call), another browser, another data folder or channel.

#include "engine_settings.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "app_impl.h"

namespace vorn::shell {

namespace win {

void apply_view_settings(ICoreWebView2* view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(&settings)) || !settings) return;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // The later settings exist in newer runtimes only; an older one lacks them, and their
    // features with them.
    if (ComPtr<ICoreWebView2Settings3> s3; SUCCEEDED(settings.As(&s3)))
        s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    if (ComPtr<ICoreWebView2Settings4> s4; SUCCEEDED(settings.As(&s4))) {
        s4->put_IsPasswordAutosaveEnabled(FALSE);
        s4->put_IsGeneralAutofillEnabled(FALSE);
    }
    if (ComPtr<ICoreWebView2Settings5> s5; SUCCEEDED(settings.As(&s5)))
        s5->put_IsPinchZoomEnabled(FALSE);
    if (ComPtr<ICoreWebView2Settings6> s6; SUCCEEDED(settings.As(&s6)))
        s6->put_IsSwipeNavigationEnabled(FALSE);
}

}  // namespace win

void forget_engine_debug_settings() {
    // Names are compared without case, as Windows looks them up.
    constexpr std::wstring_view prefix = L"WEBVIEW2_";
    std::vector<std::wstring> names;
    if (LPWCH block = GetEnvironmentStringsW()) {
        for (LPWCH entry = block; *entry; entry += wcslen(entry) + 1) {
            std::wstring_view text(entry);
            const auto equals = text.find(L'=', 1);
            if (equals == std::wstring_view::npos || equals < prefix.size()) continue;
            if (CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                     static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL)
                names.emplace_back(text.substr(0, equals));
        }
        FreeEnvironmentStringsW(block);
    }
    for (const std::wstring& name : names) {
        // The C runtime keeps its own copy of the environment beside the system's.
        _wputenv_s(name.c_str(), L"");
        SetEnvironmentVariableW(name.c_str(), nullptr);
    }
}

}  // namespace vorn::shell
