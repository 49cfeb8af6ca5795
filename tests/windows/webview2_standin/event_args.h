/*
 * Gives each event an argument object built from plain strings and numbers, which its getters turn
 * into the types of the COM interface. Handlers answer through setters, and the code that raised
 * the event then reads the result through plain accessors such as cancelled, handled, state and
 * response. Most events are settled when their handlers return. A resource request may not be, so
 * its arguments share a DeferralGate with the deferrals taken from them. The gate needs its order
 * kept: set what follows with then, raise the event, then call handlers_returned.
 */
#pragma once
// The arguments of the events the stand-in raises, as the runtime hands them to the shell's
// handlers, and what the handlers set on them for the stand-in to read back afterwards.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com_object.h"
#include "web_resources.h"

namespace vorn::test::webview2 {

// Holds up what follows an event until every deferral taken from its arguments is complete.
class DeferralGate {
  public:
    // What follows; run once, and let go then (it holds the arguments that hold this gate).
    void then(std::function<void()> next) { then_ = std::move(next); }
    // Must be matched by exactly one complete_one. Deferral sees to that, through Complete or else
    // its destructor.
    void take() { ++pending_; }
    // The handlers have returned: go on now unless a deferral holds it up.
    void handlers_returned();
    // A deferral completed (by the shell, so what follows runs later, not inside its call).
    void complete_one();

  private:
    // Empty before then is called and again after the step has been started; both places that run
    // it check for this, so without a step nothing happens.
    std::function<void()> then_;
    // Deferrals taken and not yet completed.
    int pending_ = 0;
    // Keeps a passing zero from counting as the end: a handler that takes a deferral, completes it
    // and takes another moves the count 1, 0, 1, and what follows must not start at the 0.
    bool returned_ = false;
};

// Stands for one count in the gate and gives it back once, however it ends. The count is raised by
// GetDeferral before this object is made, not by the constructor.
class Deferral final : public Object<ICoreWebView2Deferral> {
  public:
    explicit Deferral(std::shared_ptr<DeferralGate> gate) : gate_(std::move(gate)) {}
    // Releasing the deferral without Complete is reported to the runtime as an unexpected call,
    // and the count is still given back.
    ~Deferral() override;
    HRESULT STDMETHODCALLTYPE Complete() override;

  private:
    // Shared, so the gate stays valid even if the shell keeps the deferral longer than the event's
    // arguments.
    std::shared_ptr<DeferralGate> gate_;
    // Set by the first Complete; later calls and the destructor check it.
    bool completed_ = false;
};

// NavigationStarting and FrameNavigationStarting.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationStartingArgs(std::string uri, std::uint64_t id) : uri_(std::move(uri)), id_(id) {}
    // To be read after the handlers have run. All handlers of one event write to the same flag, so
    // the last put_Cancel decides.
    bool cancelled() const { return cancel_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** out) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

  private:
    std::string uri_;
    // The same number has to go into the later events of this navigation, as it is what lets a
    // handler tell which navigation they belong to.
    std::uint64_t id_;
    bool cancel_ = false;
};

// A navigation's end: success, or the error that ended it (UNKNOWN with success).
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
  public:
    // Takes a status only. There is no separate success flag that could contradict it.
    NavigationCompletedArgs(std::uint64_t id, COREWEBVIEW2_WEB_ERROR_STATUS error)
        : id_(id), error_(error) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

  private:
    std::uint64_t id_;
    COREWEBVIEW2_WEB_ERROR_STATUS error_;
};

// Fixed when it is made; the handler can read it but has nothing to answer.
class SourceChangedArgs final : public Object<ICoreWebView2SourceChangedEventArgs> {
  public:
    explicit SourceChangedArgs(bool new_document) : new_document_(new_document) {}
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override;

  private:
    bool new_document_;
};

class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgs> {
  public:
    explicit ContentLoadingArgs(std::uint64_t id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

  private:
    std::uint64_t id_;
};

class DomContentLoadedArgs final : public Object<ICoreWebView2DOMContentLoadedEventArgs> {
  public:
    explicit DomContentLoadedArgs(std::uint64_t id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

  private:
    std::uint64_t id_;
};

// The kind is an int until the getter casts it, so the caller is responsible for passing a value
// the enumeration knows.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit ProcessFailedArgs(int kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;

  private:
    int kind_;
};

// Passes on the exit kind and process number exactly as given to browser_exited_.raise, with no
// link to a real process.
class BrowserExitedArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs> {
  public:
    BrowserExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 pid)
        : kind_(kind), pid_(pid) {}
    HRESULT STDMETHODCALLTYPE
    get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override;

  private:
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
    UINT32 pid_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
    // False unless a handler called put_Handled with a nonzero value, so a window request that
    // nobody dealt with can be told apart.
    bool handled() const { return handled_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;

  private:
    std::string uri_;
    bool handled_ = false;
};

// Carries one request to the handlers and their answer back. What follows may run long after the
// event, so whoever reads the answer must keep these arguments alive until then, usually by
// capturing them in the gate's step.
class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    ResourceRequestedArgs(std::string uri, int context, std::shared_ptr<DeferralGate> gate);
    // The shell's answer, its content read now; nothing when it gave none.
    std::optional<Response> response() const;

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override;

  private:
    // Made once in the constructor, so every get_Request returns the same object.
    ComPtr<WebResourceRequest> request_;
    int context_;
    std::shared_ptr<DeferralGate> gate_;
    // Null means that no answer was given, which response() turns into an empty optional.
    ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// One dropped file of postMessageWithAdditionalObjects.
class File final : public Object<ICoreWebView2File> {
  public:
    explicit File(std::string path) : path_(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override;

  private:
    std::string path_;
};

// Makes all File objects up front from the paths. A message without files still has a collection,
// with a count of 0, so the shell does not get a null one.
class ObjectCollection final : public Object<ICoreWebView2ObjectCollectionView> {
  public:
    explicit ObjectCollection(const std::vector<std::string>& paths);
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override;
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override;

  private:
    // The collection holds one reference to each file, and GetValueAtIndex adds one for the
    // caller, so a file can outlive the collection.
    std::vector<ComPtr<File>> files_;
};

// A message the page posted: a string (`text`), or, when `is_string` is false, another value
// whose JSON text `text` is.
class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs2> {
  public:
    // The caller must set is_string to fit the text: with false, text is handed out unchanged as
    // JSON and is not checked for being valid.
    WebMessageArgs(std::string source, std::string text, bool is_string,
                   const std::vector<std::string>& files);
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override;
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override;
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE
    get_AdditionalObjects(ICoreWebView2ObjectCollectionView** out) override;

  private:
    std::string source_;
    std::string text_;
    // Decides both getters: true gives the text plainly and quoted as JSON, false gives only the
    // JSON and fails the request for a string.
    bool is_string_;
    ComPtr<ObjectCollection> files_;
};

// Asks the shell about one permission. Nothing is decided here; the answer is whatever state holds
// after the handlers have run.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
  public:
    PermissionArgs(std::string uri, int kind) : uri_(std::move(uri)), kind_(kind) {}
    int state() const { return state_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override;
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override;

  private:
    std::string uri_;
    int kind_;
    // Remains DEFAULT when no handler decides, so state() can tell a missing answer from an
    // explicit allow or deny.
    int state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// Offers a download to the shell with a fixed target path, which handlers can read but not change.
class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
  public:
    explicit DownloadArgs(std::string path) : path_(std::move(path)) {}
    // Read after the handlers have run; false when none of them objected.
    bool cancelled() const { return cancel_; }

    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;

  private:
    std::string path_;
    bool cancel_ = false;
    bool handled_ = false;
};

}  // namespace vorn::test::webview2
