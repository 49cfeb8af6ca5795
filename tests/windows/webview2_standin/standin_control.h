#pragma once
// The test side of the stand-in WebView2 runtime: a WebView2Loader.dll of the tests, placed
// beside a Windows test program instead of the SDK's, so that the shell's real glue runs
// against objects that record what it asked and answer as the runtime does (completions and
// events later, on the thread that made the environment, never inside the call).
//
// A test reaches the control through the loaded DLL:
//   auto* get = reinterpret_cast<vorn::test::webview2::Control* (*)()>(
//       GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "VornWebView2StandIn"));
// (or LoadLibraryW of the same full path before the shell starts). Same compiler, same ABI.
//
// Threads: every method may be called from any thread. A step that drives the web view runs on
// the UI thread (the thread whose message loop created the environment) and the method returns
// once the shell's handlers for it have returned there; what the shell then does later (an
// asynchronous command's answer) is waited for with wait_posted.
//
// Text is UTF-8 throughout.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::test::webview2 {

// What the shell answered to a WebResourceRequested event.
struct Response {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order given
    std::string body;                                          // the IStream's bytes
};

struct Bounds {
    long left = 0, top = 0, right = 0, bottom = 0;
};

// One web view, as the shell made and set it up.
struct View {
    int environment = 0;    // the index of the environment that made it (Environment::count)
    HWND parent = nullptr;  // the controller's parent window
    Bounds bounds;          // the last put_Bounds
    bool visible = true;    // the last put_IsVisible (the runtime's default is true)
    bool closed = false;    // ICoreWebView2Controller::Close was called
    // Every put_* of ICoreWebView2Settings (1 to 6) by the property's name without "put_",
    // for instance {"AreDevToolsEnabled", 0}, in call order.
    std::vector<std::pair<std::string, int>> settings;
    // Scripts given to AddScriptToExecuteOnDocumentCreated, in order.
    std::vector<std::string> scripts;
    // AddWebResourceRequestedFilter calls: uri pattern and COREWEBVIEW2_WEB_RESOURCE_CONTEXT.
    std::vector<std::pair<std::string, int>> filters;
    // Navigate calls, in order.
    std::vector<std::string> navigations;
    // Everything the shell did to this view and every completion the stand-in delivered, in
    // order, one word each with its argument: "AddScriptToExecuteOnDocumentCreated",
    // "AddScriptToExecuteOnDocumentCreated.completed", "Navigate http://vorn.localhost/...",
    // "add_WebMessageReceived", "MoveFocus 0", "Reload", ... (the exact words are the method
    // names), and each event raised by its name ("ContentLoading http://...").
    std::vector<std::string> log;
};

// The environment the shell made last, with what it was given.
struct Environment {
    bool made = false;
    int count = 0;                 // environments made so far
    std::string browser_version;   // of the runtime it runs
    std::string browser_folder;    // browserExecutableFolder, empty for nullptr
    std::string user_data_folder;  // userDataFolder, empty for nullptr
    bool options = false;          // environmentOptions was not nullptr
};

class Control {
  public:
    // --- before the shell starts ---
    // Whether a runtime is "installed": when false, GetAvailableCoreWebView2BrowserVersionString
    // and CreateCoreWebView2EnvironmentWithOptions answer HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
    // at once, as the SDK's own loader does on a machine without the runtime.
    virtual void set_runtime_installed(bool installed) = 0;
    // The next environment, or the next controller, fails as the runtime's do: the call
    // succeeds and its completion later gets `result` and no object.
    virtual void fail_next_environment(HRESULT result) = 0;
    virtual void fail_next_controller(HRESULT result) = 0;

    // --- what the shell made ---
    virtual Environment environment() = 0;
    virtual int view_count() = 0;      // web views made so far, in creation order
    virtual View view(int index) = 0;  // a copy, taken on the UI thread
    // Waits until at least `count` views exist; false when `timeout_ms` passed first.
    virtual bool wait_views(int count, int timeout_ms) = 0;

    // --- driving a view (each runs on the UI thread) ---
    // A top-level navigation to `uri`, as the runtime does it: NavigationStarting (the shell
    // may cancel: then false and nothing else happens), the document's WebResourceRequested
    // when a filter matches (its answer in *document), then for the new document
    // SourceChanged, ContentLoading, the scripts run, HistoryChanged, DOMContentLoaded and
    // NavigationCompleted. True when the navigation went ahead.
    virtual bool load(int view, const std::string& uri, std::optional<Response>* document) = 0;
    // A sub-resource request (script, style, image...) of the page shown: the shell's answer,
    // or nothing when no filter matched (the runtime would then go to the network).
    virtual std::optional<Response> request(int view, const std::string& uri, int context) = 0;
    // window.chrome.webview.postMessage(text) from the document at `source` (its URI), or
    // postMessageWithAdditionalObjects(text, files) when `files` is not empty (full paths).
    virtual void post(int view, const std::string& source, const std::string& text,
                      const std::vector<std::string>& files = {}) = 0;
    // postMessage(value) of a value that is not a string, given as its JSON text: the
    // message's TryGetWebMessageAsString fails.
    virtual void post_value(int view, const std::string& source, const std::string& json) = 0;
    // window.open / a target=_blank link: true when the shell marked it handled (no window).
    virtual bool new_window(int view, const std::string& uri) = 0;
    // A frame of the page navigates: true when the shell cancelled it.
    virtual bool frame_navigation(int view, const std::string& uri) = 0;
    // A navigation to `uri` that turns out a download, in the runtime's order:
    // NavigationStarting, the document's WebResourceRequested, NavigationCompleted that failed
    // (the document shown stays), then DownloadStarting. True when the shell cancelled the
    // navigation or the download.
    virtual bool download(int view, const std::string& uri) = 0;
    // A permission request (COREWEBVIEW2_PERMISSION_KIND): the COREWEBVIEW2_PERMISSION_STATE
    // the shell set (DEFAULT, 0, when it set none).
    virtual int permission(int view, const std::string& uri, int kind) = 0;

    // --- the runtime's processes ---
    // ProcessFailed of `kind` (COREWEBVIEW2_PROCESS_FAILED_KIND) on the view: its renderer
    // exited or hangs. For BROWSER_PROCESS_EXITED every view of the view's environment gets
    // it and is closed from then on, and the environment raises BrowserProcessExited (failed)
    // after them.
    virtual void process_failed(int view, int kind) = 0;
    // A newer runtime, `version`, is installed: every environment raises
    // NewBrowserVersionAvailable, and environments made from now on run it.
    virtual void new_browser_version(const std::string& version) = 0;

    // --- what the shell sent the page ---
    // PostWebMessageAsJson and PostWebMessageAsString texts, in order (as given: JSON text for
    // the first, the string itself for the second).
    virtual std::vector<std::string> posted(int view) = 0;
    // Waits until posted(view) has at least `count` entries; false when `timeout_ms` passed.
    virtual bool wait_posted(int view, std::size_t count, int timeout_ms) = 0;
    // ExecuteScript texts (the test probe's), in order.
    virtual std::vector<std::string> executed(int view) = 0;

    // --- the stand-in's own bookkeeping ---
    // Calls of methods the stand-in does not model (each returned E_NOTIMPL), by
    // "Interface::Method"; a test ends with none. In a program that never takes the control,
    // the first such call ends the program at once with exit code `unexpected_exit_code`, its
    // name on standard error and in the trace.
    virtual std::vector<std::string> unexpected_calls() = 0;
    // Objects of the stand-in still alive (the shell holds a reference it never released);
    // after the shell has quit, a test expects 0.
    virtual int live_objects() = 0;
    // Forgets the views, the environment and the counts (between tests in one process).
    virtual void reset() = 0;

  protected:
    ~Control() = default;
};

}  // namespace vorn::test::webview2

namespace vorn::test::webview2 {
// The stand-in's WebView2Loader.dll exports `VornWebView2StandIn` of this type beside the SDK
// loader's two entry points.
using GetControl = Control* (*)();
// What a program that no test drives ends with at the first call the stand-in does not model.
inline constexpr unsigned unexpected_exit_code = 86;
}  // namespace vorn::test::webview2
