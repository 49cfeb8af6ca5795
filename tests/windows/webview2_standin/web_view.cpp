/*
 * Plays the browser side of a web view: it takes the shell's calls, raises events to its handlers
 * and reads their decisions back from the event arguments. Shell calls go through `enter`, which
 * logs them and may refuse them, before they change state. Completions and navigations that the
 * shell starts are queued with `Runtime::later`, so they do not run inside the shell's call. A
 * page load runs through `start_navigation`, `commit_navigation` and `complete_navigation`, which
 * share `navigation_id_` and `source_`. A handler may close the view at any event, so `closed_` is
 * checked again between steps. What the test inspects is written to the shared `ViewRecord`.
 */
#include "web_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "event_args.h"
#include "web_resources.h"

// The log of a view holds, besides each call of the shell by its method name ("Navigate
// http://...", "add_WebMessageReceived", "put_IsVisible 0"), each completion the stand-in
// delivered ("<Method>.completed") and each event it raised by the event's name with its
// URI ("NavigationStarting http://..."); "ScriptRun <id>" is a registered script running in
// a new document, its id as the registration's completion gave it. Script and message texts
// are in View::scripts, Control::posted and Control::executed rather than in the log.

namespace vorn::test::webview2 {
namespace {

// The result given to completions that come due after the view was closed.
HRESULT refused_after_close() {
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

std::string filter_entry(const char* method, const std::string& pattern, int context) {
    return std::string(method) + " " + pattern + " " + std::to_string(context);
}

}  // namespace

// This table also fixes which names exist: `get` and `put` look them up with `at`, which throws on
// a missing key, so a new setting needs an entry here.
Settings::Settings(std::shared_ptr<ViewRecord> record)
    : record_(std::move(record)),
      // The runtime's defaults.
      values_{{"IsScriptEnabled", true},
              {"IsWebMessageEnabled", true},
              {"AreDefaultScriptDialogsEnabled", true},
              {"IsStatusBarEnabled", true},
              {"AreDevToolsEnabled", true},
              {"AreDefaultContextMenusEnabled", true},
              {"AreHostObjectsAllowed", true},
              {"IsZoomControlEnabled", true},
              {"IsBuiltInErrorPageEnabled", true},
              {"AreBrowserAcceleratorKeysEnabled", true},
              {"IsPasswordAutosaveEnabled", false},
              {"IsGeneralAutofillEnabled", true},
              {"IsPinchZoomEnabled", true},
              {"IsSwipeNavigationEnabled", true}} {}

// For "IsScriptEnabled" the log entry is "get_IsScriptEnabled". `false` stands where
// `WebView::enter` passes `closed_`, so a settings call is not presented as one on a closed view.
HRESULT Settings::get(const char* name, BOOL* value) {
    const std::string method = std::string("get_") + name;
    const HRESULT refused =
        Runtime::get().enter(*record_, "ICoreWebView2Settings::" + method, method, false);
    if (FAILED(refused)) return refused;
    return give_bool(values_.at(name), value);
}

// Any nonzero value counts as on and is logged as 1.
HRESULT Settings::put(const char* name, BOOL value) {
    const std::string method = std::string("put_") + name;
    const bool on = value != FALSE;
    const HRESULT refused = Runtime::get().enter(*record_, "ICoreWebView2Settings::" + method,
                                                 method + (on ? " 1" : " 0"), false);
    if (FAILED(refused)) return refused;
    values_.at(name) = on;
    // The record gains one entry per accepted call, in order, even when the value did not change;
    // `values_` holds just the latest.
    Runtime::get().update([&] { record_->view.settings.emplace_back(name, on ? 1 : 0); });
    return S_OK;
}

// `settings_` is built from the member `record_`, because the parameter has been moved from by
// then. This relies on `record_` being declared before `settings_` in the class.
WebView::WebView(std::shared_ptr<ViewRecord> record)
    : record_(std::move(record)), settings_(make<Settings>(record_)) {
    Runtime::get().update([&] { record_->object = this; });
}

// The record is shared and can outlive the view, so its pointer back must be cleared here.
WebView::~WebView() {
    Runtime::get().update([&] { record_->object = nullptr; });
}

void WebView::close() {
    // Set before the handlers are let go, so code that runs as they are released already finds the
    // view closed. An event added to the class needs its own `clear` below, or its handlers could
    // keep a cycle alive.
    closed_ = true;
    // The runtime lets go of the shell's handlers here, which ends any cycle through them.
    navigation_starting_.clear();
    source_changed_.clear();
    content_loading_.clear();
    history_changed_.clear();
    dom_content_loaded_.clear();
    navigation_completed_.clear();
    frame_navigation_starting_.clear();
    new_window_requested_.clear();
    web_resource_requested_.clear();
    web_message_received_.clear();
    permission_requested_.clear();
    process_failed_.clear();
    window_close_requested_.clear();
    download_starting_.clear();
}

void WebView::log(std::string entry) {
    Runtime::get().log(*record_, std::move(entry));
}

// On a failed result the caller must return it at once, before changing any state. The entry is
// passed in separately because it may carry arguments as well as the method name.
HRESULT WebView::enter(const char* method, std::string entry) {
    return Runtime::get().enter(*record_, std::string("ICoreWebView2::") + method, std::move(entry),
                                closed_);
}

// Returns true when the navigation may go on, the opposite sense of `frame_navigation`. After
// false, the callers here raise no further navigation events for it.
bool WebView::start_navigation(const std::string& uri) {
    log("NavigationStarting " + uri);
    // The new id stays in `navigation_id_`, from where the later events of the same navigation
    // take it.
    auto args = make<NavigationStartingArgs>(uri, ++navigation_id_);
    navigation_starting_.raise(this, args.Get());
    return !args->cancelled();
}

// To be called once `start_navigation` has returned true.
void WebView::commit_navigation(const std::string& uri) {
    const bool new_document = true;
    // Updated before the event is raised, so a handler that calls `get_Source` reads the new URI.
    source_ = uri;
    log("SourceChanged " + uri);
    source_changed_.raise(this, make<SourceChangedArgs>(new_document).Get());
    // The handler just run may have closed the view; the events after it must then be neither
    // logged nor raised.
    if (closed_) return;
    log("ContentLoading " + uri);
    content_loading_.raise(this, make<ContentLoadingArgs>(navigation_id_).Get());
    for (const auto& script : scripts_) {
        // A script whose registration has not completed yet is inactive and does not run in this
        // document.
        if (script.active) log("ScriptRun " + script.id);
    }
    if (closed_) return;
    log("HistoryChanged");
    // This event has no arguments; the cast gives the null pointer a type that `raise` can accept.
    history_changed_.raise(this, static_cast<IUnknown*>(nullptr));
    if (closed_) return;
    log("DOMContentLoaded " + uri);
    dom_content_loaded_.raise(this, make<DomContentLoadedArgs>(navigation_id_).Get());
}

void WebView::complete_navigation(COREWEBVIEW2_WEB_ERROR_STATUS error) {
    if (closed_) return;
    log("NavigationCompleted " + source_);
    auto args = make<NavigationCompletedArgs>(navigation_id_, error);
    navigation_completed_.raise(this, args.Get());
}

// Passes the shell's answer to `then`. If no filter matches both context and URI, `then` runs at
// once with no response and the shell is not asked.
void WebView::request_resource(const std::string& uri, int context,
                               std::function<void(std::optional<Response>)> then) {
    const bool filtered = std::any_of(filters_.begin(), filters_.end(), [&](const Filter& filter) {
        return (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
                filter.context == context) &&
               wildcard_match(filter.uri, uri);
    });
    if (!filtered) {
        then(std::nullopt);
        return;
    }
    log("WebResourceRequested " + uri);
    auto gate = std::make_shared<DeferralGate>();
    auto args = make<ResourceRequestedArgs>(uri, context, gate);
    // Registered before the event is raised, so the continuation is in place whenever the gate
    // opens. It holds the view and the arguments, because a deferral may complete long after this
    // method returns.
    gate->then([self = ComPtr<WebView>(this), args, then] { then(args->response()); });
    web_resource_requested_.raise(this, args.Get());
    // Must come after `raise`: the response is not to be read while a handler may still be setting
    // it.
    gate->handlers_returned();
}

// With web messages turned off the message is dropped without a log entry or an event.
void WebView::web_message(const std::string& source, const std::string& text, bool is_string,
                          const std::vector<std::string>& files) {
    // With web messages turned off the page has no chrome.webview to post with.
    if (!settings_->value("IsWebMessageEnabled")) return;
    log("WebMessageReceived " + source);
    auto args = make<WebMessageArgs>(source, text, is_string, files);
    web_message_received_.raise(this, args.Get());
}

// The result tells whether a handler marked the request as handled.
bool WebView::new_window(const std::string& uri) {
    log("NewWindowRequested " + uri);
    auto args = make<NewWindowArgs>(uri);
    new_window_requested_.raise(this, args.Get());
    return args->handled();
}

// Returns true when the shell cancelled. Its id comes from the same counter as those of top-level
// navigations.
bool WebView::frame_navigation(const std::string& uri) {
    log("FrameNavigationStarting " + uri);
    auto args = make<NavigationStartingArgs>(uri, ++navigation_id_);
    frame_navigation_starting_.raise(this, args.Get());
    return args->cancelled();
}

// A download begins as an ordinary navigation and turns into a file once the resource request is
// answered. `then` receives whether the shell cancelled, be it at NavigationStarting or at
// DownloadStarting.
void WebView::download(const std::string& uri, std::function<void(bool)> then) {
    if (!start_navigation(uri)) return then(true);
    // Keeps the view alive until the request is answered, which may be after this method has
    // returned.
    ComPtr<WebView> self(this);
    request_resource(
        uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
        [self, uri, then](std::optional<Response>) {
            // The response is a file, not a document: the page shown stays.
            self->complete_navigation(COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
            // The view may have been closed while the answer was pending or by the
            // NavigationCompleted handler. That is reported as not cancelled, and no
            // DownloadStarting follows.
            if (self->closed_) return then(false);
            self->log("DownloadStarting " + uri);
            const std::string name = uri.substr(uri.find_last_of('/') + 1);
            auto args = make<DownloadArgs>("C:\\users\\Public\\Downloads\\" + name);
            self->download_starting_.raise(self.Get(), args.Get());
            then(args->cancelled());
        });
}

void WebView::process_failed(int kind) {
    log("ProcessFailed " + std::to_string(kind));
    process_failed_.raise(this, make<ProcessFailedArgs>(kind).Get());
}

int WebView::permission(const std::string& uri, int kind) {
    log("PermissionRequested " + uri + " " + std::to_string(kind));
    auto args = make<PermissionArgs>(uri, kind);
    permission_requested_.raise(this, args.Get());
    // Read after the handlers ran; if none set a state, this is the one `PermissionArgs` started
    // with.
    return args->state();
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    if (HRESULT refused = enter("get_Settings", "get_Settings"); FAILED(refused)) return refused;
    if (settings == nullptr) return E_POINTER;
    return settings_.CopyTo(settings);
}

HRESULT WebView::get_Source(LPWSTR* uri) {
    if (HRESULT refused = enter("get_Source", "get_Source"); FAILED(refused)) return refused;
    return give_string(source_, uri);
}

// A null URI is refused only after `enter`, so the call still appears in the log but not in
// `navigations`.
HRESULT WebView::Navigate(LPCWSTR uri) {
    const std::string target = utf8(uri);
    if (HRESULT refused = enter("Navigate", "Navigate " + target); FAILED(refused)) return refused;
    if (uri == nullptr) return E_INVALIDARG;
    Runtime::get().update([&] { record_->view.navigations.push_back(target); });
    // When not browsing, the call is just recorded and the test drives the navigation itself.
    // Otherwise the load is queued, and the captured pointer keeps the view alive until it runs.
    if (browsing())
        Runtime::get().later([self = ComPtr<WebView>(this), target] { self->browse(target); });
    return S_OK;
}

// The text becomes a document of no origin, loaded later by the runtime itself: there is
// nothing for the shell to answer.
HRESULT WebView::NavigateToString(LPCWSTR html) {
    const std::string text = utf8(html);
    constexpr const char* method = "NavigateToString";
    // Logs the size in UTF-8 bytes in place of the text, so "é" counts as 2.
    const HRESULT refused = enter(method, std::string(method) + " " + std::to_string(text.size()));
    if (FAILED(refused)) return refused;
    // 2,097,152 bytes, measured on the UTF-8 text; a document of exactly this size is accepted.
    constexpr std::size_t limit = 2 * 1024 * 1024;
    if (html == nullptr || text.size() > limit) return E_INVALIDARG;
    Runtime::get().later([self = ComPtr<WebView>(this)] {
        const std::string blank = "about:blank";
        // The view may have been closed between the call and this queued step, or the shell may
        // cancel the navigation.
        if (self->closed_ || !self->start_navigation(blank)) return;
        self->commit_navigation(blank);
        self->complete_navigation();
    });
    return S_OK;
}

// Loads the page shown again, as a navigation the test (or browse) then drives.
HRESULT WebView::Reload() {
    if (HRESULT refused = enter("Reload", "Reload"); FAILED(refused)) return refused;
    // The URI is captured now, so a navigation that commits before the queued step runs does not
    // change what is reloaded.
    if (browsing())
        Runtime::get().later([self = ComPtr<WebView>(this), uri = source_] { self->browse(uri); });
    return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    constexpr const char* method = "AddScriptToExecuteOnDocumentCreated";
    if (HRESULT refused = enter(method, method); FAILED(refused)) return refused;
    if (script == nullptr) return E_INVALIDARG;
    const std::string id = std::to_string(++script_ids_);
    // Stored as inactive; the queued completion below turns it on.
    scripts_.push_back({id, false});
    Runtime::get().update([&] { record_->view.scripts.push_back(utf8(script)); });
    // The script applies to documents created after this completion, not before.
    Runtime::get().later(
        [self = ComPtr<WebView>(this),
         done = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(handler),
         id, method] {
            // Activates the one entry with this id and leaves the others as they are. If the
            // script was removed in the meantime, nothing matches, yet the completion is still
            // delivered.
            for (auto& entry : self->scripts_) entry.active = entry.active || entry.id == id;
            self->log(std::string(method) + ".completed");
            // A closed view still answers, with an error, so a shell waiting for the completion is
            // not left hanging.
            if (done) done->Invoke(self->closed_ ? refused_after_close() : S_OK, wide(id).c_str());
        });
    return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    const std::string which = utf8(id);
    constexpr const char* method = "RemoveScriptToExecuteOnDocumentCreated";
    if (HRESULT refused = enter(method, std::string(method) + " " + which); FAILED(refused)) {
        return refused;
    }
    // An unknown id removes nothing and still counts as success.
    std::erase_if(scripts_, [&](const Script& script) { return script.id == which; });
    return S_OK;
}

// The script is recorded, not run, so on an open view the handler receives S_OK and the JSON text
// "null" whatever the script says.
HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (HRESULT refused = enter("ExecuteScript", "ExecuteScript"); FAILED(refused)) return refused;
    if (script == nullptr) return E_INVALIDARG;
    Runtime::get().update([&] { record_->executed.push_back(utf8(script)); });
    Runtime::get().later([self = ComPtr<WebView>(this),
                          done = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>(handler)] {
        self->log("ExecuteScript.completed");
        if (done) done->Invoke(self->closed_ ? refused_after_close() : S_OK, L"null");
    });
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
    if (HRESULT refused = enter("PostWebMessageAsJson", "PostWebMessageAsJson"); FAILED(refused)) {
        return refused;
    }
    std::string text = utf8(json);
    // `accept` checks the syntax without throwing; the text is then recorded as the shell wrote
    // it, not reformatted.
    if (!nlohmann::json::accept(text)) {
        Runtime::get().unexpected_call(
            "ICoreWebView2::PostWebMessageAsJson of text that is not JSON");
        return E_INVALIDARG;
    }
    Runtime::get().update([&] { record_->posted.push_back(std::move(text)); });
    return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
    constexpr const char* method = "PostWebMessageAsString";
    if (HRESULT refused = enter(method, method); FAILED(refused)) return refused;
    // Goes into the same list as JSON messages, in call order, with nothing to mark which kind it
    // was.
    Runtime::get().update([&] { record_->posted.push_back(utf8(text)); });
    return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri,
                                               const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    constexpr const char* method = "AddWebResourceRequestedFilter";
    const std::string pattern = utf8(uri);
    const HRESULT refused = enter(method, filter_entry(method, pattern, context));
    if (FAILED(refused)) return refused;
    if (uri == nullptr) return E_INVALIDARG;
    // `filters_` is what `request_resource` consults; the record keeps every accepted addition for
    // the test. The same filter may be added more than once.
    filters_.push_back({pattern, context});
    Runtime::get().update([&] { record_->view.filters.emplace_back(pattern, context); });
    return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                  const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    constexpr const char* method = "RemoveWebResourceRequestedFilter";
    const std::string pattern = utf8(uri);
    const HRESULT refused = enter(method, filter_entry(method, pattern, context));
    if (FAILED(refused)) return refused;
    // One added twice is removed once per call.
    const auto found = std::find_if(filters_.begin(), filters_.end(), [&](const Filter& filter) {
        return filter.uri == pattern && filter.context == context;
    });
    if (found == filters_.end()) return E_INVALIDARG;
    // Only the active list shrinks; the additions noted in the record stay.
    filters_.erase(found);
    return S_OK;
}

}  // namespace vorn::test::webview2
