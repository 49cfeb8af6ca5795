// A program that loads the stand-in runtime as the app does, taking no control of it, and then
// calls a method the stand-in does not model: the stand-in is to end it there, with exit code
// unexpected_exit_code and the method's name on standard error.
#include <webview2_sdk.h>
#include <windows.h>

#include <string>

#include "com_unknown.h"

namespace {

using vorn::test::webview2::ComPtr;

class Created final
    : public vorn::test::webview2::Unknown<
          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          vorn::test::webview2::Only<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>> {
  public:
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment* made) override {
        environment = made;
        return S_OK;
    }
    ComPtr<ICoreWebView2Environment> environment;
};

}  // namespace

int wmain() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"WebView2Loader.dll";
    HMODULE loader = LoadLibraryW(path.c_str());
    if (!loader) return 2;
    using Create =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(
        GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create || FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    auto created = vorn::test::webview2::adopt(new Created);
    if (FAILED(create(nullptr, nullptr, nullptr, created.Get()))) return 4;
    MSG message;
    while (!created->environment && GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    ComPtr<ICoreWebView2Environment2> environment2;
    if (FAILED(created->environment.As(&environment2))) return 5;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    environment2->CreateWebResourceRequest(L"http://vorn.localhost/", L"GET", nullptr, L"",
                                           &request);
    // Not ended by the stand-in.
    return 0;
}
