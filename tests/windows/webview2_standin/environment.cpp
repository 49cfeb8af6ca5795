// The loader's entry points, the environment they make and the controllers it makes: what
// the shell starts with, each completion delivered later from the UI thread's queue.

#include "environment.h"

#include <objbase.h>

#include <memory>
#include <string>
#include <utility>

#include "event_args.h"
#include "web_resources.h"
#include "web_view.h"

namespace vorn::test::webview2 {
namespace {

// What the SDK's loader answers on a machine without the runtime.
HRESULT not_installed() {
    // ERROR_FILE_NOT_FOUND is 2, so the caller sees 0x80070002, which FAILED reports as a failure.
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// Returns a copy of the flag read under the mutex, which is free again on return, so the callers
// may go on to calls that lock it themselves.
bool runtime_installed() {
    Runtime& runtime = Runtime::get();
    std::lock_guard lock(runtime.mutex);
    return runtime.installed;
}

// One view as the shell controls it. Its state sits in a ViewRecord shared with the runtime's list
// of views, so it can still be read after the controller is released. A null view_ marks the
// controller as closed.
class Controller final : public Object<ICoreWebView2Controller> {
  public:
    // view_ is made from the member record_, not from the parameter, which has been moved from by
    // then. This depends on record_ being declared before view_.
    Controller(std::shared_ptr<ViewRecord> record, ComPtr<EnvironmentObject> environment)
        : record_(std::move(record)),
          environment_(std::move(environment)),
          view_(make<WebView>(record_)) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        if (HRESULT refused = enter("get_IsVisible", "get_IsVisible"); FAILED(refused)) {
            return refused;
        }
        // Taken only after enter has returned, because enter locks the same mutex for itself.
        std::lock_guard lock(Runtime::get().mutex);
        return give_bool(record_->view.visible, visible);
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        // Every nonzero BOOL counts as true, so a call with 5 is entered as "put_IsVisible 1".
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
        // Checked after enter, so a call with a null pointer is still passed to the runtime before
        // it fails.
        if (bounds == nullptr) return E_POINTER;
        std::lock_guard lock(Runtime::get().mutex);
        const Bounds& now = record_->view.bounds;
        *bounds = RECT{now.left, now.top, now.right, now.bottom};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        // Left, top, right, bottom: a RECT of 0, 0, 800, 600 becomes "put_Bounds 0 0 800 600".
        // Tests that compare entries depend on this order and spacing.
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
    // Also after the browser failed, when the view is closed already: the shell lets go then.
    HRESULT STDMETHODCALLTYPE Close() override {
        Runtime& runtime = Runtime::get();
        // Goes to the runtime directly with false, where the private enter would report a closed
        // or gone view.
        const HRESULT refused =
            runtime.enter(*record_, "ICoreWebView2Controller::Close", "Close", false);
        // On a second Close view_ is already null, so the call ends here with the runtime's
        // answer, and the view is not closed or counted twice.
        if (FAILED(refused) || !view_) return refused;
        bool last = false;
        // Marking the view closed, looking for others and clearing the browser flag happen in one
        // update, so no other change to the records falls between them and the browser's exit is
        // decided once.
        runtime.update([&] {
            record_->view.closed = true;
            // With views A and B open in one environment, closing A finds B and leaves last false;
            // closing B then finds none and sets it. A view that is gone, or a browser flag
            // already cleared, causes no normal exit.
            last = !record_->gone && record_->environment->browser && !open_views_left();
            if (last) record_->environment->browser = false;
        });
        // The view is closed before the reference is dropped, since view_ cannot be used after
        // Reset. The shell may still hold its own reference to it.
        view_->close();
        view_.Reset();
        // The browser process ends with the last view of its environment.
        if (last)
            runtime.later([environment = environment_] {
                // The captured pointer keeps the environment alive until this runs, even if the
                // shell releases the controller and the environment right after Close.
                environment->browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
            });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        if (HRESULT refused = enter("get_CoreWebView2", "get_CoreWebView2"); FAILED(refused)) {
            return refused;
        }
        if (view == nullptr) return E_POINTER;
        // The caller gets a reference of its own, so Close drops only the controller's.
        return view_.CopyTo(view);
    }

  private:
    // Reports a call to the runtime under its full name: "MoveFocus" becomes
    // "ICoreWebView2Controller::MoveFocus". The inner block releases the mutex before
    // Runtime::enter is called, and the last argument is true once the view is closed or gone.
    HRESULT enter(const char* method, std::string entry) {
        bool gone = false;
        {
            std::lock_guard lock(Runtime::get().mutex);
            gone = record_->gone;
        }
        return Runtime::get().enter(*record_, std::string("ICoreWebView2Controller::") + method,
                                    std::move(entry), !view_ || gone);
    }

    // With the mutex held: whether another view of this environment is open.
    bool open_views_left() const {
        // Records are compared by identity, so this view is skipped and views of a second
        // environment do not count. A view whose controller is still to be delivered does count,
        // as it is listed from the moment it is asked for.
        for (const auto& other : Runtime::get().views)
            if (other != record_ && other->environment == record_->environment &&
                !other->view.closed && !other->gone)
                return true;
        return false;
    }

    std::shared_ptr<ViewRecord> record_;
    ComPtr<EnvironmentObject> environment_;  // as the runtime's controller keeps it
    ComPtr<WebView> view_;                   // until Close
};

}  // namespace

EnvironmentObject::EnvironmentObject(std::shared_ptr<EnvironmentRecord> record, std::string version)
    : record_(std::move(record)), version_(std::move(version)) {
    // The record points back at this object only while it lives; the destructor clears the
    // pointer, because the runtime's list keeps the record longer.
    Runtime::get().update([&] { record_->object = this; });
}

EnvironmentObject::~EnvironmentObject() {
    Runtime::get().update([&] { record_->object = nullptr; });
}

// False makes the calling method return RPC_E_WRONG_THREAD before it has looked at its arguments
// or changed anything.
bool EnvironmentObject::on_ui(const char* method) {
    return Runtime::get().ui_call(std::string("ICoreWebView2Environment::") + method);
}

void EnvironmentObject::browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    // Any number will do: the shell has no process of that number to look at.
    constexpr UINT32 browser_pid = 4242;
    // The temporary that holds the arguments lives to the end of the full expression, so they stay
    // valid until raise has returned.
    browser_exited_.raise(this, make<BrowserExitedArgs>(kind, browser_pid).Get());
}

void EnvironmentObject::new_browser_version() {
    // This event has no arguments. The cast gives the null an interface type, where a bare nullptr
    // would be of type nullptr_t.
    new_version_.raise(this, static_cast<IUnknown*>(nullptr));
}

HRESULT EnvironmentObject::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    // These three refusals come straight back to the caller and the handler is not called. They
    // also leave a prepared fail_controller in place for the next valid call.
    if (!on_ui("CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
    if (handler == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    Runtime& runtime = Runtime::get();
    HRESULT failure = S_OK;
    // Reading the prepared failure also resets it, so it hits one call: with E_FAIL set, the first
    // creation fails and the next one succeeds.
    runtime.update([&] { failure = std::exchange(runtime.fail_controller, S_OK); });
    // Holds a reference to the handler until the queued step has run, as the caller may release
    // its own on return.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    if (FAILED(failure)) {
        // The call itself still returns S_OK; the failure reaches the shell only through the
        // handler, with a null controller.
        runtime.later([done, failure] { done->Invoke(failure, nullptr); });
        return S_OK;
    }
    // The record is filled in before it joins the runtime's list, so no lock is needed for these
    // lines.
    auto record = std::make_shared<ViewRecord>();
    record->view.parent = parent;
    record->view.environment = record_->index;
    record->environment = record_;
    record->view.log.push_back("CreateCoreWebView2Controller");
    // Listing the view and marking the browser as running belong together: if the only other view
    // closes before the controller is delivered, its Close finds this one and the browser stays.
    runtime.update([&] {
        runtime.views.push_back(record);
        record_->browser = true;
    });
    runtime.later([self = ComPtr<EnvironmentObject>(this), record, done] {
        // This local reference ends with the step, so a handler that wants to keep the controller
        // must take its own.
        auto controller = make<Controller>(record, self);
        // Logged before the handler runs, so that whatever the handler does to the view comes
        // after it in the log.
        Runtime::get().log(*record, "CreateCoreWebView2Controller.completed");
        done->Invoke(S_OK, controller.Get());
        // A view counts as made once the shell has had its controller.
        Runtime::get().update([&] { record->delivered = true; });
    });
    return S_OK;
}

HRESULT EnvironmentObject::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                     LPCWSTR headers,
                                                     ICoreWebView2WebResourceResponse** response) {
    if (!on_ui("CreateWebResourceResponse")) return RPC_E_WRONG_THREAD;
    // The new response is detached into the out pointer, so its single reference passes to the
    // caller, who has to release it.
    if (response == nullptr) return E_POINTER;
    *response = make<WebResourceResponse>(ComPtr<IStream>(content), status, utf8(reason),
                                          parse_header_text(utf8(headers)))
                    .Detach();
    return S_OK;
}

HRESULT EnvironmentObject::get_BrowserVersionString(LPWSTR* version) {
    // The version is the one current when the environment was made. A later change of the
    // runtime's browser_version shows in GetAvailableCoreWebView2BrowserVersionString, not here.
    return give_string(version_, version);
}

HRESULT EnvironmentObject::add_NewBrowserVersionAvailable(
    ICoreWebView2NewBrowserVersionAvailableEventHandler* handler, EventRegistrationToken* token) {
    if (!on_ui("add_NewBrowserVersionAvailable")) return RPC_E_WRONG_THREAD;
    return new_version_.add(handler, token);
}

HRESULT EnvironmentObject::remove_NewBrowserVersionAvailable(EventRegistrationToken token) {
    if (!on_ui("remove_NewBrowserVersionAvailable")) return RPC_E_WRONG_THREAD;
    return new_version_.remove(token);
}

HRESULT EnvironmentObject::add_BrowserProcessExited(
    ICoreWebView2BrowserProcessExitedEventHandler* handler, EventRegistrationToken* token) {
    if (!on_ui("add_BrowserProcessExited")) return RPC_E_WRONG_THREAD;
    return browser_exited_.add(handler, token);
}

HRESULT EnvironmentObject::remove_BrowserProcessExited(EventRegistrationToken token) {
    if (!on_ui("remove_BrowserProcessExited")) return RPC_E_WRONG_THREAD;
    return browser_exited_.remove(token);
}

}  // namespace vorn::test::webview2

using namespace vorn::test::webview2;

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Comes first, so a missing runtime is reported even to a caller that passed no handler.
    if (!runtime_installed()) return not_installed();
    if (handler == nullptr) return E_POINTER;
    // The runtime's objects live in the caller's single-threaded apartment.
    APTTYPE apartment;
    // CoGetApartmentType requires it, though only the apartment type decides here.
    APTTYPEQUALIFIER qualifier;
    // The call fails on a thread where COM was not initialized, which gets its own answer, apart
    // from the wrong kind of apartment below.
    if (FAILED(CoGetApartmentType(&apartment, &qualifier))) return CO_E_NOTINITIALIZED;
    if (apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;

    Runtime& runtime = Runtime::get();
    // The UI side has to be started before a completion can be queued for it.
    if (!runtime.start_ui()) return HRESULT_FROM_WIN32(GetLastError());
    // The texts are converted now, while the caller's pointers are valid. The count and browser
    // version are filled in by the queued step, and of the options only their presence is kept.
    Environment given{
        true, 0, "", utf8(browser_folder), utf8(user_data_folder), options != nullptr};
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    // Mutable because the step completes its own copy of given.
    runtime.later([given, done]() mutable {
        Runtime& runtime = Runtime::get();
        HRESULT failure = S_OK;
        std::shared_ptr<EnvironmentRecord> record;
        runtime.update([&] {
            failure = std::exchange(runtime.fail_environment, S_OK);
            // Leaves only the update. The count stays as it was and no record is made, so a failed
            // attempt uses up no index.
            if (FAILED(failure)) return;
            given.count = runtime.environment.count + 1;
            given.browser_version = runtime.browser_version;
            runtime.environment = given;
            record = std::make_shared<EnvironmentRecord>();
            // The count starts at one and the index at zero: the first environment has count 1 and
            // index 0, the second 2 and 1.
            record->index = given.count - 1;
            runtime.environments.push_back(record);
        });
        if (FAILED(failure)) {
            done->Invoke(failure, nullptr);
            return;
        }
        // Made outside the update above, because the constructor runs an update of its own.
        auto environment = make<EnvironmentObject>(record, given.browser_version);
        done->Invoke(S_OK, environment.Get());
    });
    return S_OK;
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (version == nullptr) return E_POINTER;
    if (!runtime_installed()) {
        *version = nullptr;
        return not_installed();
    }
    std::string installed;
    {
        Runtime& runtime = Runtime::get();
        std::lock_guard lock(runtime.mutex);
        // Copied under the mutex, so that the string handed to the caller is made after the lock
        // is released.
        installed = runtime.browser_version;
    }
    return give_string(installed, version);
}
