// The UI queue on the thread's message loop: one message wakes it for a run of posts, and each
// message drains it for a few milliseconds and posts the next while tasks are left, so that
// input and painting take their turns between.

#include <atomic>

#include "app_impl.h"
#include "win_error.h"

namespace vorn::shell::win {

namespace {

constexpr UINT drain_message = WM_APP;
constexpr UINT outside_message = WM_APP + 1;
constexpr wchar_t queue_class[] = L"vorn.shell.queue";

using Task = std::function<void()>;

LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == drain_message) {
        auto* queue = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (queue && queue->drain()) PostMessageW(hwnd, drain_message, 0, 0);
        return 0;
    }
    if (message == outside_message) {
        std::unique_ptr<Task> task(reinterpret_cast<Task*>(lparam));
        if (task && *task) (*task)();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

core::Status register_queue_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = queue_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = queue_class;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return core::last_windows_error();
    return {};
}

}  // namespace

struct QueueWindow::Target {
    std::atomic<HWND> hwnd{nullptr};
};

QueueWindow::QueueWindow() : target_(std::make_shared<Target>()) {
    // The wake runs under the queue's lock, on any thread: it only posts.
    queue_ = std::make_shared<UiQueue>([target = target_](const std::shared_ptr<UiQueue>&) {
        if (HWND hwnd = target->hwnd.load()) PostMessageW(hwnd, drain_message, 0, 0);
    });
}

QueueWindow::~QueueWindow() {
    close();
}

core::Status QueueWindow::open() {
    if (target_->hwnd.load()) return {};
    if (auto registered = register_queue_class(); !registered) return registered;
    HWND hwnd = CreateWindowExW(0, queue_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return core::last_windows_error();
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue_.get()));
    target_->hwnd = hwnd;
    // Whatever was posted before there was a window to wake.
    PostMessageW(hwnd, drain_message, 0, 0);
    return {};
}

void QueueWindow::close() {
    HWND hwnd = target_->hwnd.exchange(nullptr);
    if (!hwnd) return;
    MSG message;
    while (PeekMessageW(&message, hwnd, outside_message, outside_message, PM_REMOVE))
        delete reinterpret_cast<Task*>(message.lParam);
    DestroyWindow(hwnd);
}

void QueueWindow::post_outside_queue(std::function<void()> fn) {
    HWND hwnd = target_->hwnd.load();
    if (!hwnd || queue_->closed()) return;
    auto* task = new Task(std::move(fn));
    if (!PostMessageW(hwnd, outside_message, 0, reinterpret_cast<LPARAM>(task))) delete task;
}

}  // namespace vorn::shell::win
