// The pinned WebView2 SDK under mingw-w64 and wine: its header compiles with our warnings, the
// ids generated from it agree with the header's own, and the package's WebView2Loader.dll,
// loaded by full path from beside the program, finds no runtime on a machine without one.
#include <gtest/gtest.h>
#include <webview2_sdk.h>
#include <windows.h>

#include <string>

#include "app.h"

namespace vorn::test {
namespace {

// __uuidof comes from the generated declarations, IID_* from MIDL's definitions in the header:
// a slip in reading the uuid strings (the byte order of the first three fields) shows here.
template <class Interface>
void expect_same_id(const IID& from_header, const char* name) {
    EXPECT_TRUE(IsEqualIID(__uuidof(Interface), from_header)) << name;
}

TEST(WebView2Sdk, InterfaceIdsAgreeWithTheHeader) {
    expect_same_id<ICoreWebView2>(IID_ICoreWebView2, "ICoreWebView2");
    expect_same_id<ICoreWebView2_4>(IID_ICoreWebView2_4, "ICoreWebView2_4");
    expect_same_id<ICoreWebView2Controller>(IID_ICoreWebView2Controller, "ICoreWebView2Controller");
    expect_same_id<ICoreWebView2Environment>(IID_ICoreWebView2Environment,
                                             "ICoreWebView2Environment");
    expect_same_id<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3, "ICoreWebView2Settings3");
    expect_same_id<ICoreWebView2WebMessageReceivedEventArgs2>(
        IID_ICoreWebView2WebMessageReceivedEventArgs2, "ICoreWebView2WebMessageReceivedEventArgs2");
    expect_same_id<ICoreWebView2File>(IID_ICoreWebView2File, "ICoreWebView2File");
    EXPECT_FALSE(IsEqualIID(IID_ICoreWebView2, IID_ICoreWebView2Controller));
}

class EnvironmentCreated : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) ||
            IsEqualIID(iid, __uuidof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler))) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) override {
        ++calls_;
        return S_OK;
    }
    int calls() const { return calls_; }
    ULONG references() const { return references_; }

  private:
    ULONG references_ = 1;
    int calls_ = 0;
};

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

std::wstring beside_program(const wchar_t* file) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\') + 1) + file;
}

template <class Function>
Function exported(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

TEST(WebView2Sdk, PackagedLoaderFindsNoRuntime) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const std::wstring path = beside_program(L"WebView2Loader.dll");
    HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(loader, nullptr) << "LoadLibrary failed: " << GetLastError();
    std::wstring loaded(MAX_PATH, L'\0');
    loaded.resize(GetModuleFileNameW(loader, loaded.data(), static_cast<DWORD>(loaded.size())));
    EXPECT_EQ(CompareStringOrdinal(loaded.c_str(), -1, path.c_str(), -1, TRUE), CSTR_EQUAL);

    auto create = exported<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions");
    auto version = exported<BrowserVersion>(loader, "GetAvailableCoreWebView2BrowserVersionString");
    ASSERT_NE(create, nullptr);
    ASSERT_NE(version, nullptr);

    // The app tells "the WebView2 runtime is not installed" from exactly this answer.
    const HRESULT not_installed = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    LPWSTR found = nullptr;
    EXPECT_EQ(version(nullptr, &found), not_installed);
    EXPECT_EQ(found, nullptr);

    EnvironmentCreated handler;
    EXPECT_EQ(create(nullptr, nullptr, nullptr, &handler), not_installed);
    // A failed start never completes later: nothing is queued for this thread either.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    EXPECT_EQ(handler.calls(), 0);
    EXPECT_EQ(handler.references(), 1u);

    FreeLibrary(loader);
    CoUninitialize();
}

// The shell's own start with the package's loader beside it, on this machine without a
// runtime: it stops before any window with the text the app prints after "vorn could not
// start: ".
TEST(WebView2Sdk, TheShellWithThePackagedLoaderStopsWithoutARuntime) {
    shell::AppConfig config;
    config.app_id = "com.example.vorn.sdk-test";
    config.product_name = "vorn";
    config.main_window.label = "main";
    config.main_window.visible = false;
    shell::App app(config);
    bool set_up = false;
    app.on_setup([&set_up](shell::App&) -> core::Status {
        set_up = true;
        return {};
    });
    char name[] = "vorn_webview2_tests";
    char* argv[] = {name, nullptr};
    auto code = app.run(1, argv);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().text(), "the WebView2 runtime is not installed");
    EXPECT_FALSE(set_up);
    EXPECT_FALSE(app.has_window("main"));
}

}  // namespace
}  // namespace vorn::test
