#pragma once
// The environment the loader makes: the views it makes, the responses they answer with, and
// the events of its browser process (its exit, a newer runtime).

#include <memory>
#include <string>

#include "com_object.h"
#include "runtime.h"

namespace vorn::test::webview2 {

class EnvironmentObject final : public Object<ICoreWebView2Environment5> {
  public:
    EnvironmentObject(std::shared_ptr<EnvironmentRecord> record, std::string version);
    ~EnvironmentObject() override;

    // Raised by the stand-in, on the UI thread.
    void browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);
    void new_browser_version();

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
    HRESULT STDMETHODCALLTYPE
    add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                   EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE
    remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                             EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;

  private:
    // Refused off the UI thread, as every method of the runtime's objects.
    static bool on_ui(const char* method);

    std::shared_ptr<EnvironmentRecord> record_;
    std::string version_;
    EventList<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_version_;
    EventList<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited_;
};

}  // namespace vorn::test::webview2
