#pragma once
// The web view and its settings: what the shell calls is recorded in the view's record, and
// the events a test drives are raised to the handlers the shell added.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com_object.h"
#include "runtime.h"

namespace vorn::test::webview2 {

// Every boolean property of ICoreWebView2Settings 1 to 6, by name.
#define VORN_STANDIN_SETTING(Name)                               \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
        return get(#Name, value);                                \
    }                                                            \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
        return put(#Name, value);                                \
    }

class Settings final : public Object<ICoreWebView2Settings6> {
  public:
    explicit Settings(std::shared_ptr<ViewRecord> record);
    bool value(const std::string& name) const { return values_.at(name); }

    VORN_STANDIN_SETTING(IsScriptEnabled)
    VORN_STANDIN_SETTING(IsWebMessageEnabled)
    VORN_STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
    VORN_STANDIN_SETTING(IsStatusBarEnabled)
    VORN_STANDIN_SETTING(AreDevToolsEnabled)
    VORN_STANDIN_SETTING(AreDefaultContextMenusEnabled)
    VORN_STANDIN_SETTING(AreHostObjectsAllowed)
    VORN_STANDIN_SETTING(IsZoomControlEnabled)
    VORN_STANDIN_SETTING(IsBuiltInErrorPageEnabled)
    VORN_STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled)
    VORN_STANDIN_SETTING(IsPasswordAutosaveEnabled)
    VORN_STANDIN_SETTING(IsGeneralAutofillEnabled)
    VORN_STANDIN_SETTING(IsPinchZoomEnabled)
    VORN_STANDIN_SETTING(IsSwipeNavigationEnabled)

  private:
    HRESULT get(const char* name, BOOL* value);
    HRESULT put(const char* name, BOOL value);

    std::shared_ptr<ViewRecord> record_;
    std::map<std::string, bool> values_;
};

#undef VORN_STANDIN_SETTING

// add_ and remove_ of one event: the handler held in `list` between the two.
#define VORN_STANDIN_EVENT(Name, Handler, list)                                           \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) \
        override {                                                                        \
        return subscribe("add_" #Name, list, handler, token);                             \
    }                                                                                     \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {      \
        return unsubscribe("remove_" #Name, list, token);                                 \
    }

class WebView final : public Object<ICoreWebView2_4> {
  public:
    explicit WebView(std::shared_ptr<ViewRecord> record);
    ~WebView() override;

    // From the controller's Close: handlers go, and every later call fails as the runtime's.
    void close();
    bool closed() const { return closed_; }

    // What a test drives, on the UI thread. Each logs the event it raises.
    // NavigationStarting; true when no handler cancelled it.
    bool start_navigation(const std::string& uri);
    // The new document at `uri` takes the page's place: SourceChanged, ContentLoading, the
    // scripts whose registration has completed run in it, HistoryChanged, DOMContentLoaded.
    void commit_navigation(const std::string& uri);
    // NavigationCompleted; UNKNOWN for a success.
    void complete_navigation(
        COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    // WebResourceRequested when a filter matches; `then` gets the shell's answer, later when
    // the shell took a deferral.
    void request_resource(const std::string& uri, int context,
                          std::function<void(std::optional<Response>)> then);
    void web_message(const std::string& source, const std::string& text, bool is_string,
                     const std::vector<std::string>& files);
    bool new_window(const std::string& uri);
    bool frame_navigation(const std::string& uri);
    // `then` gets whether the shell cancelled the navigation or the download.
    void download(const std::string& uri, std::function<void(bool)> then);
    int permission(const std::string& uri, int kind);
    void process_failed(int kind);
    // In a program with no test of its own inside (browse.cpp): whether the stand-in loads
    // what the shell navigates to itself, and that load.
    static bool browsing();
    void browse(const std::string& uri);

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;

    VORN_STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                       navigation_starting_)
    VORN_STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
    VORN_STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
    VORN_STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
    VORN_STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler,
                       dom_content_loaded_)
    VORN_STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
                       navigation_completed_)
    VORN_STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                       frame_navigation_starting_)
    VORN_STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler,
                       new_window_requested_)
    VORN_STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                       web_resource_requested_)
    VORN_STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler,
                       web_message_received_)
    VORN_STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler,
                       permission_requested_)
    VORN_STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
    VORN_STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler,
                       window_close_requested_)
    VORN_STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler,
                       download_starting_)

  private:
    struct Script {
        std::string id;
        bool active = false;  // its registration has completed
    };
    struct Filter {
        std::string uri;
        int context;
    };

    // The common start of every method the shell calls: the call logged, then refused off
    // the UI thread or after Close.
    HRESULT enter(const char* method, std::string entry);
    void log(std::string entry);
    template <class Handler>
    HRESULT subscribe(const char* method, EventList<Handler>& list, Handler* handler,
                      EventRegistrationToken* token) {
        if (HRESULT refused = enter(method, method); FAILED(refused)) return refused;
        return list.add(handler, token);
    }
    template <class Handler>
    HRESULT unsubscribe(const char* method, EventList<Handler>& list,
                        EventRegistrationToken token) {
        if (HRESULT refused = enter(method, method); FAILED(refused)) return refused;
        return list.remove(token);
    }

    std::shared_ptr<ViewRecord> record_;
    ComPtr<Settings> settings_;
    std::string source_ = "about:blank";
    std::uint64_t navigation_id_ = 0;
    int script_ids_ = 0;
    std::vector<Script> scripts_;
    std::vector<Filter> filters_;
    bool closed_ = false;

    EventList<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    EventList<ICoreWebView2SourceChangedEventHandler> source_changed_;
    EventList<ICoreWebView2ContentLoadingEventHandler> content_loading_;
    EventList<ICoreWebView2HistoryChangedEventHandler> history_changed_;
    EventList<ICoreWebView2DOMContentLoadedEventHandler> dom_content_loaded_;
    EventList<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    EventList<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
    EventList<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    EventList<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
    EventList<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    EventList<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
    EventList<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    EventList<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_;
    EventList<ICoreWebView2DownloadStartingEventHandler> download_starting_;
};

#undef VORN_STANDIN_EVENT

}  // namespace vorn::test::webview2
