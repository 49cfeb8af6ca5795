/*
 * Drives a WebView2 runtime loaded from a DLL beside the program through the calls of a small
 * desktop shell, and records what its handlers see. Start-up is a chain of completions:
 * environment, controller, page script, then navigation, each begun from the one before.
 * Everything runs on the thread that made the shell: its message loop delivers the completions and
 * events, and a message-only window on it runs queued tasks. Each subscription leaves a matching
 * removal behind, and stopping runs those removals before the controller is closed and the
 * references are dropped.
 */
#include "mini_shell.h"

#include <shlwapi.h>

#include <chrono>

namespace vorn::test::webview2 {

// Counts up in each Callback's constructor and down in its destructor, so it returns to zero only
// once the last reference to every handler has been released.
std::atomic<int> live_callbacks{0};

namespace {

// Carries no data: the message only says that one entry of tasks_ is due, and the task itself
// stays in that queue.
constexpr UINT run_task = WM_APP + 7;

// The buffer starts at MAX_PATH characters and is cut to the length GetModuleFileNameW returns.
// The part up to and including the last backslash is kept: for C:\t\a.exe that backslash is at
// index 4, so the first 5 characters, C:\t\, go before the file name.
std::wstring beside_program(const wchar_t* file) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\') + 1) + file;
}

template <class Function>
Function exported(HMODULE module, const char* name) {
    // GetProcAddress gives a generic function pointer; going through void* avoids compiler
    // warnings about casting between unlike function types. A missing export comes out as null.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // the tests' texts are ASCII
}

}  // namespace

// The result has to be checked before use: a DLL that does not load leaves every field null, and
// an export that is missing leaves just its own field null. The module is not freed here, so the
// pointers stay valid after the return.
Loader load_standin() {
    Loader loader;
    loader.module = LoadLibraryW(beside_program(L"WebView2Loader.dll").c_str());
    if (loader.module == nullptr) return loader;
    loader.create =
        exported<CreateEnvironment>(loader.module, "CreateCoreWebView2EnvironmentWithOptions");
    loader.version =
        exported<BrowserVersion>(loader.module, "GetAvailableCoreWebView2BrowserVersionString");
    auto get = exported<GetControl>(loader.module, "VornWebView2StandIn");
    loader.control = get != nullptr ? get() : nullptr;
    return loader;
}

std::string narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    // A length of -1 makes the call count the terminating null as well, so "abc" gives size 4. The
    // second call fills all 4 bytes, and pop_back drops the null to leave 3. Even an empty text
    // gives size 1, so pop_back has something to remove.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

// Copies first and frees after, so the caller must not touch the pointer again. Null is fine:
// narrow turns it into an empty string, and CoTaskMemFree ignores it.
std::string take(LPWSTR text) {
    std::string out = narrow(text);
    CoTaskMemFree(text);
    return out;
}

bool pump_until(const std::function<bool()>& ready, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the time, so a condition that already holds succeeds even
    // with a timeout of 0, and one that turns true during the last wait still counts.
    while (!ready()) {
        // The cast rounds down, so 0.4 ms left becomes 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // MWMO_INPUTAVAILABLE makes the wait return for messages that are already queued but were
        // seen by an earlier peek; without it, such a message could sit there until the timeout.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

// Keeps a reference to the loader, not a copy, so the loader must outlive the shell. The window
// belongs to the constructing thread, and its messages are dispatched only there. If registering
// the class fails, window stays null.
MiniShell::MiniShell(const Loader& loader) : loader_(loader) {
    // A window class name can be registered only once per module, so the static lets later shells
    // in the same process reuse the first registration.
    static const ATOM registered = [] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof description;
        description.lpfnWndProc = window_proc;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = L"VornMiniShell";
        return RegisterClassExW(&description);
    }();
    if (registered != 0) {
        window = CreateWindowExW(0, L"VornMiniShell", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), this);
    }
}

LRESULT CALLBACK MiniShell::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE arrives while CreateWindowExW is still running and carries the `this` passed to
    // it. Storing it now lets later messages find their shell. The message still goes on to
    // DefWindowProcW, as creation fails unless it is answered with TRUE.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    } else if (message == run_task) {
        auto* shell = reinterpret_cast<MiniShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (shell != nullptr && !shell->tasks_.empty()) {
            // The task is moved out and its entry popped before it runs, so it may itself call
            // later() or stop(), which change tasks_. One message runs one task, in the order they
            // were queued.
            auto task = std::move(shell->tasks_.front());
            shell->tasks_.pop_front();
            task();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Call this from the shell's own thread, as tasks_ has no lock. The task is queued before its
// message is posted, so a message finds its task waiting.
void MiniShell::later(std::function<void()> task) {
    tasks_.push_back(std::move(task));
    PostMessageW(window, run_task, 0, 0);
}

// The handlers are built last step first, because each captures the one it will pass on. They hold
// a bare `this`, so the shell must still exist when they run. A completion that reports failure
// leaves navigated_ false and starts nothing further, so the result is false only after
// pump_until's default 5000 ms.
bool MiniShell::start() {
    const auto started = [this] { handler_threads.push_back(GetCurrentThreadId()); };
    auto on_script = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [this, started](HRESULT result, LPCWSTR) {
            started();
            if (FAILED(result)) return result;
            // Set before Navigate is called: it says that the chain got this far, not that the
            // page loaded. How the load ended appears in events as NavigationCompleted.
            navigated_ = true;
            return view->Navigate(page);
        });
    auto on_controller = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, started, on_script](HRESULT result, ICoreWebView2Controller* made) {
            started();
            if (FAILED(result)) return result;
            controller = made;
            controller->get_CoreWebView2(&view);
            controller->put_Bounds(RECT{0, 0, 520, 680});
            ComPtr<ICoreWebView2Settings> settings;
            view->get_Settings(&settings);
            settings->put_AreDevToolsEnabled(FALSE);
            ComPtr<ICoreWebView2Settings3> settings3;
            // Accelerator keys belong to a later settings interface; a runtime without it skips
            // this one setting and start-up goes on.
            if (SUCCEEDED(settings.As(&settings3))) {
                settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
            }
            // WebResourceRequested is raised only for addresses that match a filter, so without
            // this the page's requests would never reach answer().
            view->AddWebResourceRequestedFilter(L"http://vorn.localhost/*",
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
            // Subscribing before the script is added, and so before Navigate, lets the handlers
            // see the first page's events from the start.
            subscribe();
            return view->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), on_script.Get());
        });
    auto on_environment = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this, started, on_controller](HRESULT result, ICoreWebView2Environment* made) {
            started();
            if (FAILED(result)) return result;
            environment = made;
            subscribe_environment();
            return environment->CreateCoreWebView2Controller(window, on_controller.Get());
        });
    if (FAILED(loader_.create(nullptr, L"C:\\vorn\\WebView2", nullptr, on_environment.Get()))) {
        return false;
    }
    return pump_until([this] { return navigated_; });
}

// Sender is deduced from the member pointers, so an event of ICoreWebView2_2 makes the view be
// queried for that interface. If the query or the add_ call fails, the event is left out without
// an error, and no removal is stored.
template <class Handler, class Sender>
void MiniShell::on(HRESULT (Sender::*add)(Handler*, EventRegistrationToken*),
                   HRESULT (Sender::*remove)(EventRegistrationToken),
                   typename Callback<Handler>::Function function) {
    ComPtr<Sender> sender;
    EventRegistrationToken token;
    if (FAILED(view.As(&sender))) return;
    auto handler = callback<Handler>([this, function](auto... args) {
        handler_threads.push_back(GetCurrentThreadId());
        return function(args...);
    });
    if (FAILED((sender.Get()->*add)(handler.Get(), &token))) return;
    // The removal holds its own reference to the sender and a copy of the token, so it works
    // without view. That reference lasts until stop() clears the list.
    removals_.push_back([sender, remove, token] { (sender.Get()->*remove)(token); });
}

// These events come from the environment, not the view, so they cannot go through on() and store
// their removals themselves. Both use the one token variable, which works because each removal
// captures its value at that moment.
void MiniShell::subscribe_environment() {
    EventRegistrationToken token;
    auto version = callback<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
        [this](ICoreWebView2Environment*, IUnknown*) {
            events.push_back("NewBrowserVersionAvailable");
            return S_OK;
        });
    if (SUCCEEDED(environment->add_NewBrowserVersionAvailable(version.Get(), &token)))
        removals_.push_back(
            [held = environment, token] { held->remove_NewBrowserVersionAvailable(token); });
    ComPtr<ICoreWebView2Environment5> environment5;
    if (FAILED(environment.As(&environment5))) return;
    auto exited = callback<ICoreWebView2BrowserProcessExitedEventHandler>(
        [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) {
            COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
            args->get_BrowserProcessExitKind(&kind);
            events.push_back("BrowserProcessExited " + std::to_string(kind));
            return S_OK;
        });
    if (SUCCEEDED(environment5->add_BrowserProcessExited(exited.Get(), &token)))
        removals_.push_back(
            [environment5, token] { environment5->remove_BrowserProcessExited(token); });
}

void MiniShell::subscribe() {
    on(&ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
       [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
           LPWSTR uri = nullptr;
           args->get_Uri(&uri);
           const std::string to = take(uri);
           // rfind with position 0 matches only at the start of the text. The slash that ends the
           // prefix closes the host name, so a longer host that merely begins the same way is
           // cancelled too.
           if (to.rfind("http://vorn.localhost/", 0) != 0 && to != "about:blank")
               args->put_Cancel(TRUE);
           return S_OK;
       });
    on(&ICoreWebView2::add_SourceChanged, &ICoreWebView2::remove_SourceChanged,
       [this](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* args) {
           BOOL new_document = FALSE;
           args->get_IsNewDocument(&new_document);
           events.push_back("SourceChanged " + std::to_string(new_document));
           return S_OK;
       });
    on(&ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
       [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
           UINT64 id = 0;
           args->get_NavigationId(&id);
           events.push_back("ContentLoading " + std::to_string(id));
           return S_OK;
       });
    on(&ICoreWebView2::add_HistoryChanged, &ICoreWebView2::remove_HistoryChanged,
       [this](ICoreWebView2*, IUnknown*) {
           events.push_back("HistoryChanged");
           return S_OK;
       });
    on(&ICoreWebView2_2::add_DOMContentLoaded, &ICoreWebView2_2::remove_DOMContentLoaded,
       [this](ICoreWebView2*, ICoreWebView2DOMContentLoadedEventArgs* args) {
           UINT64 id = 0;
           args->get_NavigationId(&id);
           events.push_back("DOMContentLoaded " + std::to_string(id));
           return S_OK;
       });
    on(&ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
       [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
           BOOL success = FALSE;
           COREWEBVIEW2_WEB_ERROR_STATUS status{};
           args->get_IsSuccess(&success);
           args->get_WebErrorStatus(&status);
           // Both values are written as numbers: a success with status 0 reads
           // "NavigationCompleted 1 0".
           events.push_back("NavigationCompleted " + std::to_string(success) + " " +
                            std::to_string(status));
           return S_OK;
       });
    on(&ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
       [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
           COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
           args->get_ProcessFailedKind(&kind);
           events.push_back("ProcessFailed " + std::to_string(kind));
           return S_OK;
       });
    on(&ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
       [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
           if (!defer_answers) {
               answer(args);
               return S_OK;
           }
           ComPtr<ICoreWebView2Deferral> deferral;
           args->GetDeferral(&deferral);
           // The handler returns before the task runs, so the task holds references to both the
           // arguments and the deferral. Complete must come after answer(), as it tells the
           // runtime that the response is ready to be used.
           later([this, deferral, held = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>(args)] {
               answer(held.Get());
               deferral->Complete();
           });
           return S_OK;
       });
    on(&ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
       [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
           Message message;
           message.thread = GetCurrentThreadId();
           LPWSTR text = nullptr;
           args->get_Source(&text);
           message.source = take(text);
           // The result is kept because a message that is not a string makes this call fail; an
           // empty text alone would not tell that from an empty string.
           message.text_result = args->TryGetWebMessageAsString(&text);
           message.text = take(text);
           args->get_WebMessageAsJson(&text);
           message.json = take(text);
           ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> args2;
           ComPtr<ICoreWebView2ObjectCollectionView> objects;
           UINT32 count = 0;
           // Where the newer arguments interface is missing, count stays 0 and the message is
           // recorded with no files.
           if (SUCCEEDED(args->QueryInterface(IID_PPV_ARGS(&args2))) &&
               SUCCEEDED(args2->get_AdditionalObjects(&objects))) {
               objects->get_Count(&count);
           }
           for (UINT32 i = 0; i < count; ++i) {
               ComPtr<IUnknown> object;
               ComPtr<ICoreWebView2File> file;
               objects->GetValueAtIndex(i, &object);
               // Objects that are not files are passed over, so files can be shorter than the list
               // the page sent.
               if (SUCCEEDED(object.As(&file)) && SUCCEEDED(file->get_Path(&text))) {
                   message.files.push_back(take(text));
               }
           }
           messages.push_back(message);
           return view->PostWebMessageAsJson(L"{\"reply\":1}");
       });
    on(&ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
       [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
           // Marking the request handled without supplying a window means that no window opens.
           return args->put_Handled(TRUE);
       });
    on(&ICoreWebView2::add_FrameNavigationStarting, &ICoreWebView2::remove_FrameNavigationStarting,
       [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
           return args->put_Cancel(TRUE);
       });
    on(&ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
       [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
           return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
       });
    on(&ICoreWebView2_4::add_DownloadStarting, &ICoreWebView2_4::remove_DownloadStarting,
       [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
           return args->put_Cancel(TRUE);
       });
}

void MiniShell::answer(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    args->get_Request(&request);
    request->get_Uri(&uri);
    // The whole address must equal a key of answers, query included. take() also frees the string
    // that get_Uri allocated.
    const auto found = answers.find(take(uri));
    const Answer answer = found != answers.end() ? found->second : Answer{404, "Not Found", "", ""};
    // The stream gets its own copy of the body, so it stays valid after the local answer is gone.
    const ComPtr<IStream> content = adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    environment->CreateWebResourceResponse(content.Get(), answer.status,
                                           wide(answer.reason).c_str(),
                                           wide(answer.headers).c_str(), &response);
    if (!written_after_response.empty()) {
        const LARGE_INTEGER start{};
        // The offset is zero in both seeks; only the origin differs. With a 4-byte body and 3
        // extra bytes, writing starts at 4 and ends at 7, and the second seek returns to 0.
        // Without it, a reader would start at the end and get nothing.
        content->Seek(start, STREAM_SEEK_END, nullptr);
        content->Write(written_after_response.data(),
                       static_cast<ULONG>(written_after_response.size()), nullptr);
        content->Seek(start, STREAM_SEEK_SET, nullptr);
    }
    // One header more, added the other way the shell may use.
    ComPtr<ICoreWebView2HttpResponseHeaders> headers;
    response->get_Headers(&headers);
    headers->AppendHeader(L"Access-Control-Allow-Origin", L"http://vorn.localhost");
    args->put_Response(response.Get());
}

// The order matters: handlers are removed while their senders are still open, then the controller
// is closed, then the references go. A second call finds empty lists and null pointers and does
// nothing, so the destructor may follow an explicit stop(). Call it on the shell's thread, since
// DestroyWindow works only on the thread that created the window.
void MiniShell::stop() {
    for (const auto& remove : removals_) remove();
    removals_.clear();
    if (controller) controller->Close();
    view.Reset();
    controller.Reset();
    environment.Reset();
    // Tasks still queued are dropped without running, which releases the event arguments and
    // deferrals they hold.
    tasks_.clear();
    if (window != nullptr) DestroyWindow(window);
    window = nullptr;
}

}  // namespace vorn::test::webview2
