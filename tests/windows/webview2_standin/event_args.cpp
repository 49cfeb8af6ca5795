/*
 * Answers the calls that the shell's handlers make on event arguments: getters hand out stored
 * values, and setters keep the handler's decision for whoever raised the event. A resource request
 * can also be held open. Each deferral taken raises the count of a gate shared with the arguments,
 * and completing or releasing it lowers the count again. What follows the event runs once the
 * handlers have returned and the count is zero, directly if nothing was pending at that point and
 * through the runtime's queue otherwise. The gate has no lock of its own.
 */
#include "event_args.h"

#include <nlohmann/json.hpp>

#include "runtime.h"

namespace vorn::test::webview2 {
// Sets the flag first, so that a deferral completed from now on can start what follows. With one
// deferral still open the count is 1 and nothing runs here; complete_one then brings it to 0 and
// queues the step.
void DeferralGate::handlers_returned() {
    returned_ = true;
    // The exchange empties then_ before the call, so the step cannot start a second time from
    // within itself, and what it captured is freed when it ends.
    if (pending_ == 0 && then_) std::exchange(then_, nullptr)();
}

void DeferralGate::complete_one() {
    // A deferral completed inside a handler brings the count to 0 while returned_ is still false.
    // Nothing is queued then, and handlers_returned goes on directly.
    if (--pending_ == 0 && returned_ && then_) Runtime::get().later(std::exchange(then_, nullptr));
}

Deferral::~Deferral() {
    // Complete has already lowered the count, and lowering it again would let go of a request
    // another deferral still holds.
    if (completed_) return;
    // The runtime would hold the request open for good; going on keeps the test from hanging
    // on what the test then reports.
    Runtime::get().unexpected_call("ICoreWebView2Deferral released without Complete");
    gate_->complete_one();
}

HRESULT Deferral::Complete() {
    if (completed_) {
        Runtime::get().unexpected_call("ICoreWebView2Deferral::Complete called twice");
        // The second call leaves the gate alone: with a single deferral the count would fall from
        // 0 to -1 and never match zero when it should.
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    completed_ = true;
    gate_->complete_one();
    return S_OK;
}

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) {
    return give_string(uri_, uri);
}
// What the stand-in drives is the page's own doing or the shell's, never a click of the user's.
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* value) {
    return give_bool(false, value);
}
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* value) {
    return give_bool(false, value);
}
HRESULT NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders** out) {
    // Each call makes a new RequestHeaders with nothing passed in, and its reference goes to the
    // caller.
    if (out == nullptr) return E_POINTER;
    *out = make<RequestHeaders>().Detach();
    return S_OK;
}
HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) {
    return give_bool(cancel_, cancel);
}
HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel) {
    return take_bool(cancel, &cancel_);
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id) {
    return give_value<UINT64>(id_, id);
}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* success) {
    // Success is not stored but derived from the status, so a failed navigation has to carry a
    // status other than UNKNOWN.
    return give_bool(error_ == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, success);
}
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    return give_value(error_, status);
}
HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* id) {
    return give_value<UINT64>(id_, id);
}

HRESULT SourceChangedArgs::get_IsNewDocument(BOOL* value) {
    return give_bool(new_document_, value);
}

// The stand-in loads what the shell answers; the runtime's own error pages are not modelled.
HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* value) {
    return give_bool(false, value);
}
HRESULT ContentLoadingArgs::get_NavigationId(UINT64* id) {
    return give_value<UINT64>(id_, id);
}

HRESULT DomContentLoadedArgs::get_NavigationId(UINT64* id) {
    return give_value<UINT64>(id_, id);
}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    // The stored int is cast without a range check, so a test can send any kind it likes.
    return give_value(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_), kind);
}

HRESULT BrowserExitedArgs::get_BrowserProcessExitKind(
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) {
    return give_value(kind_, kind);
}
HRESULT BrowserExitedArgs::get_BrowserProcessId(UINT32* pid) {
    return give_value(pid_, pid);
}

HRESULT NewWindowArgs::get_Uri(LPWSTR* uri) {
    return give_string(uri_, uri);
}
HRESULT NewWindowArgs::get_NewWindow(ICoreWebView2** window) {
    // Succeeds with a null window, as no handler's window is kept.
    return give_value<ICoreWebView2*>(nullptr, window);
}
HRESULT NewWindowArgs::put_Handled(BOOL handled) {
    return take_bool(handled, &handled_);
}
HRESULT NewWindowArgs::get_Handled(BOOL* handled) {
    return give_bool(handled_, handled);
}
// window.open from a click, the usual case the shell has to refuse.
HRESULT NewWindowArgs::get_IsUserInitiated(BOOL* value) {
    return give_bool(true, value);
}

ResourceRequestedArgs::ResourceRequestedArgs(std::string uri, int context,
                                             std::shared_ptr<DeferralGate> gate)
    : request_(make<WebResourceRequest>(std::move(uri))),
      context_(context),
      gate_(std::move(gate)) {}

std::optional<Response> ResourceRequestedArgs::response() const {
    if (!response_) return std::nullopt;
    // The cast holds because put_Response, the only place that sets response_, accepts nothing but
    // null or a WebResourceResponse.
    return static_cast<WebResourceResponse*>(response_.Get())->receive();
}

HRESULT ResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
    if (request == nullptr) return E_POINTER;
    return request_.CopyTo(request);
}
HRESULT ResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
    if (response == nullptr) return E_POINTER;
    // Before any answer is set this gives null and still succeeds.
    return response_.CopyTo(response);
}
HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
    // The runtime takes only the responses its environment made.
    if (response != nullptr && dynamic_cast<WebResourceResponse*>(response) == nullptr) {
        // Returns before the assignment, so an answer set earlier stays in place.
        Runtime::get().unexpected_call("put_Response of a response the environment did not make");
        return E_INVALIDARG;
    }
    // Null is accepted and withdraws an earlier answer; response() then returns nothing.
    response_ = response;
    return S_OK;
}
HRESULT ResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    if (deferral == nullptr) return E_POINTER;
    // Every call counts separately: a handler that takes two deferrals must complete both before
    // the request goes on.
    gate_->take();
    *deferral = make<Deferral>(gate_).Detach();
    return S_OK;
}
HRESULT ResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
    return give_value(static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(context_), out);
}

HRESULT File::get_Path(LPWSTR* path) {
    return give_string(path_, path);
}

ObjectCollection::ObjectCollection(const std::vector<std::string>& paths) {
    // Keeps the order of the paths, so an index from the shell matches the position in the test's
    // list.
    for (const auto& path : paths) files_.push_back(make<File>(path));
}
HRESULT ObjectCollection::get_Count(UINT32* count) {
    return give_value(static_cast<UINT32>(files_.size()), count);
}
HRESULT ObjectCollection::GetValueAtIndex(UINT32 index, IUnknown** value) {
    if (value == nullptr) return E_POINTER;
    // With two files the valid indexes are 0 and 1; index 2 gets null and E_INVALIDARG.
    if (index >= files_.size()) {
        *value = nullptr;
        return E_INVALIDARG;
    }
    return files_[index].CopyTo(value);
}

WebMessageArgs::WebMessageArgs(std::string source, std::string text, bool is_string,
                               const std::vector<std::string>& files)
    : source_(std::move(source)),
      text_(std::move(text)),
      is_string_(is_string),
      files_(make<ObjectCollection>(files)) {}

HRESULT WebMessageArgs::get_Source(LPWSTR* source) {
    return give_string(source_, source);
}
// postMessage(text) with a string: its JSON form is that string quoted.
HRESULT WebMessageArgs::get_WebMessageAsJson(LPWSTR* json) {
    // The text is already JSON here, and quoting it again would turn an object into a string.
    if (!is_string_) return give_string(text_, json);
    // The text hi becomes "hi" with its quotes, on one line. With the replace handler, bytes that
    // are not valid UTF-8 become U+FFFD, where the default handler would throw an exception
    // through the COM call.
    return give_string(
        nlohmann::json(text_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), json);
}
// Of a value that is not a string, the runtime gives no text.
HRESULT WebMessageArgs::TryGetWebMessageAsString(LPWSTR* text) {
    if (is_string_) return give_string(text_, text);
    // The out pointer is cleared before the failure is returned, so the caller is not left with an
    // old value.
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    return E_INVALIDARG;
}
HRESULT WebMessageArgs::get_AdditionalObjects(ICoreWebView2ObjectCollectionView** out) {
    if (out == nullptr) return E_POINTER;
    return files_.CopyTo(out);
}

HRESULT PermissionArgs::get_Uri(LPWSTR* uri) {
    return give_string(uri_, uri);
}
HRESULT PermissionArgs::get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) {
    return give_value(static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind_), kind);
}
HRESULT PermissionArgs::get_IsUserInitiated(BOOL* value) {
    return give_bool(false, value);
}
HRESULT PermissionArgs::get_State(COREWEBVIEW2_PERMISSION_STATE* state) {
    return give_value(static_cast<COREWEBVIEW2_PERMISSION_STATE>(state_), state);
}
HRESULT PermissionArgs::put_State(COREWEBVIEW2_PERMISSION_STATE state) {
    // Stored as it comes, without a check; with several calls the last one counts.
    state_ = state;
    return S_OK;
}

HRESULT DownloadArgs::get_Cancel(BOOL* cancel) {
    return give_bool(cancel_, cancel);
}
HRESULT DownloadArgs::put_Cancel(BOOL cancel) {
    return take_bool(cancel, &cancel_);
}
HRESULT DownloadArgs::get_ResultFilePath(LPWSTR* path) {
    return give_string(path_, path);
}
HRESULT DownloadArgs::get_Handled(BOOL* handled) {
    return give_bool(handled_, handled);
}
HRESULT DownloadArgs::put_Handled(BOOL handled) {
    return take_bool(handled, &handled_);
}

}  // namespace vorn::test::webview2
