#include "single_instance.h"

// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "launch_message.h"
#include "owner_only_win.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::shell::win {

using core::CoreError;

namespace {

// A later launch may start while the first one has its name but not yet its window.
constexpr auto window_wait = std::chrono::seconds(2);
constexpr auto window_poll = std::chrono::milliseconds(20);
// A running copy that is busy answers within this; a hung one is not waited for longer.
constexpr UINT answer_wait_ms = 5000;

// Whether the object behind `handle` is owned by the user `sid` names.
bool owned_by(HANDLE handle, const std::wstring& sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    wchar_t* text = nullptr;
    const bool same = owner && ::ConvertSidToStringSidW(owner, &text) && sid == text;
    if (text) ::LocalFree(text);
    ::LocalFree(descriptor);
    return same;
}

CoreError held_by_another_account() {
    return CoreError::message("another account holds the app's single-instance name");
}

enum class HandOver { taken, refused, unanswered };

HandOver hand_over(const std::wstring& window_class, const std::string& message) {
    HWND running = ::FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr);
    if (!running) return HandOver::unanswered;
    // Windows lets the running copy bring its window forward only when the process that owns
    // the foreground (this launch) allows it.
    DWORD pid = 0;
    ::GetWindowThreadProcessId(running, &pid);
    if (pid) ::AllowSetForegroundWindow(pid);
    HWND sender = ::CreateWindowExW(0, L"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    nullptr, nullptr);
    COPYDATASTRUCT data{};
    data.dwData = launch_message_tag;
    data.cbData = static_cast<DWORD>(message.size());
    data.lpData = const_cast<char*>(message.data());
    DWORD_PTR answer = FALSE;
    const LRESULT sent = ::SendMessageTimeoutW(
        running, WM_COPYDATA, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&data),
        SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, answer_wait_ms, &answer);
    if (sender) ::DestroyWindow(sender);
    if (!sent) return HandOver::unanswered;
    return answer == TRUE ? HandOver::taken : HandOver::refused;
}

}  // namespace

core::Result<std::wstring> single_instance_mutex_name(const std::string& app_id) {
    auto sid = core::current_user_sid();
    if (!sid) return sid.error();
    return L"Local\\" + core::wide_from_utf8(app_id) + L"." + *sid;
}

std::wstring single_instance_window_class(const std::string& app_id) {
    return core::wide_from_utf8(app_id) + L".single-instance";
}

std::wstring quit_message_name(const std::string& app_id) {
    return core::wide_from_utf8(app_id) + L".quit";
}

core::Result<std::unique_ptr<SingleInstance>> SingleInstance::start(
    const std::string& app_id, const std::vector<std::string>& args, const std::string& cwd,
    Handler on_launch, std::function<void()> on_quit) {
    if (app_id.empty()) return CoreError::message("the app id is empty");
    auto sid = core::current_user_sid();
    if (!sid) return sid.error();
    auto mutex_name = single_instance_mutex_name(app_id);
    if (!mutex_name) return mutex_name.error();
    // Only the user may open it, so no other account of the session can hold the name, open
    // it or wait on it.
    auto descriptor = core::OwnerOnly::make_object(MUTEX_ALL_ACCESS);
    if (!descriptor) return descriptor.error();
    std::wstring window_class = single_instance_window_class(app_id);
    const std::string message = encode_launch_message({args, cwd});
    if (message.size() > launch_message_max_bytes)
        return CoreError::message("the command line is too long to hand to the running app");

    const auto deadline = std::chrono::steady_clock::now() + window_wait;
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        HANDLE mutex = ::CreateMutexW(descriptor->get(), FALSE, mutex_name->c_str());
        if (!mutex) {
            // Made by an account that did not let this user in.
            if (::GetLastError() == ERROR_ACCESS_DENIED) return held_by_another_account();
            return core::last_windows_error();
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            std::unique_ptr<SingleInstance> self(new SingleInstance(
                mutex, std::move(window_class), std::move(on_launch), std::move(on_quit)));
            VORN_TRY(self->listen(::RegisterWindowMessageW(quit_message_name(app_id).c_str())));
            return self;
        }
        // The name is public: only a copy of this user's own is handed the launch.
        const bool ours = owned_by(mutex, *sid);
        // Not held while waiting: when the running copy ends before it answers, the name is
        // free and this launch becomes the first.
        ::CloseHandle(mutex);
        if (!ours) return held_by_another_account();
        switch (hand_over(window_class, message)) {
            case HandOver::taken:
                return std::unique_ptr<SingleInstance>();
            case HandOver::refused:
                return CoreError::message("the running app refused this launch");
            case HandOver::unanswered:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return CoreError::message("the app is running already but does not answer");
        std::this_thread::sleep_for(window_poll);
    }
}

core::Status SingleInstance::listen(UINT quit_message) {
    quit_message_ = quit_message;
    const HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = module;
    wc.lpszClassName = window_class_.c_str();
    if (!::RegisterClassExW(&wc)) return core::last_windows_error();
    class_registered_ = true;
    window_ = ::CreateWindowExW(0, window_class_.c_str(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, module, this);
    if (!window_) return core::last_windows_error();
    return {};
}

SingleInstance::~SingleInstance() {
    if (window_) ::DestroyWindow(window_);
    if (class_registered_) ::UnregisterClassW(window_class_.c_str(), ::GetModuleHandleW(nullptr));
    ::CloseHandle(mutex_);
}

LRESULT CALLBACK SingleInstance::window_proc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<SingleInstance*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_COPYDATA && lparam)
        return self->on_copy_data(*reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    // Whoever posts it, the most it does is end the app as its tray's Quit would.
    if (self && self->quit_message_ && message == self->quit_message_) {
        if (self->on_quit_) self->on_quit_();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// The window a message names as its sender is whatever the sender chose to write there, so it
// proves nothing and is not looked at: any well-formed launch is taken, and the app answers a
// launch only by bringing its main window forward.
LRESULT SingleInstance::on_copy_data(const COPYDATASTRUCT& data) {
    if (data.dwData != launch_message_tag || (data.cbData && !data.lpData)) return FALSE;
    auto launch =
        decode_launch_message(std::string_view(static_cast<const char*>(data.lpData), data.cbData));
    if (!launch) return FALSE;
    // The later launch only waits for the answer; what the handler does need not hold it up.
    ::ReplyMessage(TRUE);
    if (on_launch_) on_launch_(std::move(launch->args), std::move(launch->cwd));
    return TRUE;
}

}  // namespace vorn::shell::win
