// The web view runtime through the SDK's WebView2Loader.dll. It is loaded from beside the
// program by its full path: a bare name would be looked for in the current folder and on PATH
// too, where anyone could put a DLL of that name.

#include <shlobj.h>

#include <mutex>

#include "app_impl.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::shell::win {

using core::CoreError;

namespace {

core::Result<std::wstring> program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return core::last_windows_error();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

template <class Function>
Function exported(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The loader stays for the life of the process: the runtime may still call into it after the
// last window is gone.
core::Result<HMODULE> loader_module() {
    static std::mutex mutex;
    static HMODULE module = nullptr;
    std::lock_guard lock(mutex);
    if (module) return module;
    auto folder = program_folder();
    if (!folder) return folder.error();
    const std::wstring path = *folder + L"WebView2Loader.dll";
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return CoreError::message("cannot load " + core::utf8_from_wide(path) + ": " +
                                  core::last_windows_error().text());
    return module;
}

}  // namespace

core::Result<Loader> load_runtime() {
    auto module = loader_module();
    if (!module) return module.error();
    Loader loader;
    loader.create_environment =
        exported<Loader::CreateEnvironment>(*module, "CreateCoreWebView2EnvironmentWithOptions");
    loader.browser_version =
        exported<Loader::BrowserVersion>(*module, "GetAvailableCoreWebView2BrowserVersionString");
    if (!loader.create_environment || !loader.browser_version)
        return CoreError::message("WebView2Loader.dll lacks the runtime's entry points");
    // Asked first, for a clear answer: the environment's own failure says only "not found".
    LPWSTR version = nullptr;
    const HRESULT hr = loader.browser_version(nullptr, &version);
    const bool installed = SUCCEEDED(hr) && version && *version;
    if (version) CoTaskMemFree(version);
    if (!installed) return CoreError::message("the WebView2 runtime is not installed");
    return loader;
}

core::Result<std::wstring> user_data_folder(const std::string& app_id) {
    PWSTR local = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
    std::wstring folder = SUCCEEDED(hr) && local ? local : L"";
    if (local) CoTaskMemFree(local);
    if (folder.empty())
        return CoreError::message("the folder for local application data is not known: " +
                                  core::windows_error(static_cast<DWORD>(hr)).text());
    return folder + L"\\" + core::wide_from_utf8(app_id) + L"\\WebView2";
}

}  // namespace vorn::shell::win
