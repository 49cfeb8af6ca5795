#include "runtime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace vorn::test::webview2 {
namespace {

constexpr UINT run_task_message = WM_APP + 1;
constexpr wchar_t window_class[] = L"VornWebView2StandInQueue";

LRESULT CALLBACK queue_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_task_message) {
        Runtime::get().run_next_task();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HINSTANCE this_module() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&queue_window), &module);
    return module;
}

using Clock = std::chrono::steady_clock;

DWORD millis_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// A program that is not a test's own (the app itself, started by a test) cannot be asked for
// its views' logs: when VORN_WEBVIEW2_STANDIN_TRACE names a file, every entry is also
// appended to it as a line.
void trace(const std::string& entry) {
    static const wchar_t* const file = ::_wgetenv(L"VORN_WEBVIEW2_STANDIN_TRACE");
    if (!file) return;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::ofstream(file, std::ios::app | std::ios::binary) << entry << '\n';
}

}  // namespace

Runtime& Runtime::get() {
    // Never destroyed: the shell may release its last objects while the process ends.
    static Runtime* runtime = new Runtime;
    return *runtime;
}

Runtime::Runtime() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

void Runtime::changed() {
    changed_.notify_all();
    SetEvent(wake_);
}

void Runtime::update(const std::function<void()>& change) {
    {
        std::lock_guard lock(mutex);
        change();
    }
    changed();
}

void Runtime::log(ViewRecord& record, std::string entry) {
    trace(entry);
    update([&] { record.view.log.push_back(std::move(entry)); });
}

void Runtime::unexpected_call(std::string what) {
    bool read_by_a_test = false;
    update([&] {
        read_by_a_test = driven;
        unexpected.push_back(what);
    });
    if (read_by_a_test) return;
    // Nobody would read the record: the run ends here, saying why, as a failed call of the
    // real runtime could not be told from a shell that works.
    const std::string text = "the stand-in WebView2 runtime does not model " + what;
    trace("Unexpected " + what);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), unexpected_exit_code);
}

HRESULT unmodeled_call(const char* method) {
    Runtime::get().unexpected_call(method);
    return E_NOTIMPL;
}

bool Runtime::ui_call(const std::string& method) {
    {
        std::lock_guard lock(mutex);
        if (window_ == nullptr || GetCurrentThreadId() == ui_thread_) return true;
    }
    unexpected_call(method + " called off the UI thread");
    return false;
}

HRESULT Runtime::enter(ViewRecord& record, const std::string& method, std::string entry,
                       bool closed) {
    log(record, std::move(entry));
    if (!ui_call(method)) return RPC_E_WRONG_THREAD;
    return closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
}

bool Runtime::start_ui() {
    std::lock_guard lock(mutex);
    if (window_ != nullptr && IsWindow(window_) && ui_thread_ == GetCurrentThreadId()) return true;
    static const ATOM registered = [] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof description;
        description.lpfnWndProc = queue_window;
        description.hInstance = this_module();
        description.lpszClassName = window_class;
        return RegisterClassExW(&description);
    }();
    if (registered == 0) return false;
    // A window left on another thread by an earlier shell goes with that thread, or now.
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    window_ = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              this_module(), nullptr);
    ui_thread_ = window_ != nullptr ? GetCurrentThreadId() : 0;
    // Tasks of the earlier window would now run on this one.
    for (std::size_t i = 0; i < tasks_.size(); ++i) PostMessageW(window_, run_task_message, 0, 0);
    return window_ != nullptr;
}

bool Runtime::on_ui_thread() {
    std::lock_guard lock(mutex);
    return window_ != nullptr && GetCurrentThreadId() == ui_thread_;
}

bool Runtime::later(std::function<void()> task) {
    std::unique_lock lock(mutex);
    if (window_ == nullptr) return false;
    tasks_.push_back(std::move(task));
    if (PostMessageW(window_, run_task_message, 0, 0)) return true;
    // The UI thread has ended and its window with it: what it held goes now.
    auto dropped = std::move(tasks_.back());
    tasks_.pop_back();
    lock.unlock();
    return false;
}

void Runtime::run_next_task() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex);
        if (tasks_.empty()) return;  // dropped by reset()
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
}

bool Runtime::run_step(std::function<void(std::function<void()> done)> step, int timeout_ms) {
    auto finished = std::make_shared<bool>(false);
    auto done = [this, finished] { update([&] { *finished = true; }); };
    if (on_ui_thread() || !later([step, done] { step(done); })) step(done);
    return wait_until([&] { return *finished; }, timeout_ms);
}

bool Runtime::wait_until(const std::function<bool()>& ready, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (!on_ui_thread()) {
        std::unique_lock lock(mutex);
        return changed_.wait_until(lock, deadline, ready);
    }
    // On the UI thread the shell's own work (a deferral it completes, an answer it posts)
    // arrives as messages of this thread: keep them flowing while waiting.
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (ready()) return true;
        }
        const DWORD left = millis_until(deadline);
        if (left == 0) return false;
        MsgWaitForMultipleObjectsEx(1, &wake_, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The shell's own loop is to see it; waiting longer would only time out.
                PostQuitMessage(static_cast<int>(message.wParam));
                std::lock_guard lock(mutex);
                return ready();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void Runtime::reset() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex);
        installed = true;
        fail_environment = S_OK;
        fail_controller = S_OK;
        browser_version = default_browser_version;
        environment = {};
        environments.clear();
        views.clear();
        unexpected.clear();
        dropped.swap(tasks_);
    }
    changed();
}

}  // namespace vorn::test::webview2
