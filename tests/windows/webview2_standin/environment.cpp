// The loader's entry points, the environment they make and the controllers it makes: what
// the shell starts with, each completion delivered later from the UI thread's queue.

#include <objbase.h>

#include <memory>
#include <string>

#include "com_object.h"
#include "runtime.h"
#include "web_resources.h"
#include "web_view.h"

namespace vorn::test::webview2 {
namespace {

// A runtime of the pinned SDK's time; the shell only shows it.
constexpr char browser_version[] = "130.0.2849.80";

// What the SDK's loader answers on a machine without the runtime.
HRESULT not_installed() {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

bool runtime_installed() {
    Runtime& runtime = Runtime::get();
    std::lock_guard lock(runtime.mutex);
    return runtime.installed;
}

class Controller final : public Object<ICoreWebView2Controller> {
  public:
    Controller(std::shared_ptr<ViewRecord> record, ComPtr<ICoreWebView2Environment> environment)
        : record_(std::move(record)),
          environment_(std::move(environment)),
          view_(make<WebView>(record_)) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        if (HRESULT refused = enter("get_IsVisible", "get_IsVisible"); FAILED(refused)) {
            return refused;
        }
        std::lock_guard lock(Runtime::get().mutex);
        return give_bool(record_->view.visible, visible);
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        const bool on = visible != FALSE;
        if (HRESULT refused = enter("put_IsVisible", on ? "put_IsVisible 1" : "put_IsVisible 0");
            FAILED(refused)) {
            return refused;
        }
        Runtime::get().update([&] { record_->view.visible = on; });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (HRESULT refused = enter("get_Bounds", "get_Bounds"); FAILED(refused)) return refused;
        if (bounds == nullptr) return E_POINTER;
        std::lock_guard lock(Runtime::get().mutex);
        const Bounds& now = record_->view.bounds;
        *bounds = RECT{now.left, now.top, now.right, now.bottom};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        const std::string entry = "put_Bounds " + std::to_string(bounds.left) + " " +
                                  std::to_string(bounds.top) + " " + std::to_string(bounds.right) +
                                  " " + std::to_string(bounds.bottom);
        if (HRESULT refused = enter("put_Bounds", entry); FAILED(refused)) return refused;
        Runtime::get().update([&] {
            record_->view.bounds = Bounds{bounds.left, bounds.top, bounds.right, bounds.bottom};
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        return enter("MoveFocus", "MoveFocus " + std::to_string(reason));
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        if (HRESULT refused = enter("get_ParentWindow", "get_ParentWindow"); FAILED(refused)) {
            return refused;
        }
        if (parent == nullptr) return E_POINTER;
        *parent = record_->view.parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        return enter("NotifyParentWindowPositionChanged", "NotifyParentWindowPositionChanged");
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        const HRESULT refused =
            Runtime::get().enter(*record_, "ICoreWebView2Controller::Close", "Close", false);
        if (FAILED(refused) || !view_) return refused;
        Runtime::get().update([&] { record_->view.closed = true; });
        view_->close();
        view_.Reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        if (HRESULT refused = enter("get_CoreWebView2", "get_CoreWebView2"); FAILED(refused)) {
            return refused;
        }
        if (view == nullptr) return E_POINTER;
        return view_.CopyTo(view);
    }

  private:
    HRESULT enter(const char* method, std::string entry) {
        return Runtime::get().enter(*record_, std::string("ICoreWebView2Controller::") + method,
                                    std::move(entry), !view_);
    }

    std::shared_ptr<ViewRecord> record_;
    ComPtr<ICoreWebView2Environment> environment_;  // as the runtime's controller keeps it
    ComPtr<WebView> view_;                          // until Close
};

class EnvironmentObject final : public Object<ICoreWebView2Environment> {
  public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        Runtime& runtime = Runtime::get();
        if (!runtime.ui_call("ICoreWebView2Environment::CreateCoreWebView2Controller")) {
            return RPC_E_WRONG_THREAD;
        }
        if (handler == nullptr) return E_POINTER;
        if (!IsWindow(parent)) return E_INVALIDARG;
        auto record = std::make_shared<ViewRecord>();
        record->view.parent = parent;
        record->view.log.push_back("CreateCoreWebView2Controller");
        runtime.update([&] { runtime.views.push_back(record); });
        runtime.later(
            [self = ComPtr<ICoreWebView2Environment>(this), record,
             done = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(handler)] {
                auto controller = make<Controller>(record, self);
                Runtime::get().log(*record, "CreateCoreWebView2Controller.completed");
                done->Invoke(S_OK, controller.Get());
                // A view counts as made once the shell has had its controller.
                Runtime::get().update([&] { record->delivered = true; });
            });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        if (!Runtime::get().ui_call("ICoreWebView2Environment::CreateWebResourceResponse")) {
            return RPC_E_WRONG_THREAD;
        }
        if (response == nullptr) return E_POINTER;
        // The runtime takes the content as it stands now; the shell may let the stream go.
        std::string body;
        if (HRESULT failed = read_stream(content, &body); FAILED(failed)) return failed;
        *response = make<WebResourceResponse>(std::move(body), status, utf8(reason),
                                              parse_header_text(utf8(headers)))
                        .Detach();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return give_string(browser_version, version);
    }
};

}  // namespace
}  // namespace vorn::test::webview2

using namespace vorn::test::webview2;

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!runtime_installed()) return not_installed();
    if (handler == nullptr) return E_POINTER;
    // The runtime's objects live in the caller's single-threaded apartment.
    APTTYPE apartment;
    APTTYPEQUALIFIER qualifier;
    if (FAILED(CoGetApartmentType(&apartment, &qualifier))) return CO_E_NOTINITIALIZED;
    if (apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;

    Runtime& runtime = Runtime::get();
    if (!runtime.start_ui()) return HRESULT_FROM_WIN32(GetLastError());
    runtime.update([&] {
        runtime.environment =
            Environment{true, utf8(browser_folder), utf8(user_data_folder), options != nullptr};
    });
    runtime.later([environment = make<EnvironmentObject>(),
                   done = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                       handler)] { done->Invoke(S_OK, environment.Get()); });
    return S_OK;
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (version == nullptr) return E_POINTER;
    if (!runtime_installed()) {
        *version = nullptr;
        return not_installed();
    }
    return give_string(browser_version, version);
}
