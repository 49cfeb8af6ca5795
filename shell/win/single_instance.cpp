#include "single_instance.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "launch_message.h"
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

std::vector<BYTE> token_user(HANDLE process) {
    std::vector<BYTE> user;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return user;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    ::CloseHandle(token);
    return user;
}

bool same_user(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    const auto theirs = token_user(process);
    ::CloseHandle(process);
    const auto ours = token_user(::GetCurrentProcess());
    return !theirs.empty() && !ours.empty() &&
           ::EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                      reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid);
}

// The sender names itself by its window, as WM_COPYDATA's convention has it; a message that
// names no window, or one of another session or user, is not a launch of ours.
bool from_this_user_session(HWND sender) {
    if (!sender || !::IsWindow(sender)) return false;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(sender, &pid);
    if (pid == 0) return false;
    DWORD theirs = 0, ours = 0;
    if (!::ProcessIdToSessionId(pid, &theirs) ||
        !::ProcessIdToSessionId(::GetCurrentProcessId(), &ours) || theirs != ours)
        return false;
    return pid == ::GetCurrentProcessId() || same_user(pid);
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

core::Result<std::unique_ptr<SingleInstance>> SingleInstance::start(
    const std::string& app_id, const std::vector<std::string>& args, const std::string& cwd,
    Handler handler) {
    if (app_id.empty()) return CoreError::message("the app id is empty");
    const std::wstring mutex_name = L"Local\\" + core::wide_from_utf8(app_id);
    std::wstring window_class = core::wide_from_utf8(app_id) + L".single-instance";
    const std::string message = encode_launch_message({args, cwd});
    if (message.size() > launch_message_max_bytes)
        return CoreError::message("the command line is too long to hand to the running app");

    const auto deadline = std::chrono::steady_clock::now() + window_wait;
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name.c_str());
        if (!mutex) return core::last_windows_error();
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            std::unique_ptr<SingleInstance> self(
                new SingleInstance(mutex, std::move(window_class), std::move(handler)));
            VORN_TRY(self->listen());
            return self;
        }
        // Not held while waiting: when the running copy ends before it answers, the name is
        // free and this launch becomes the first.
        ::CloseHandle(mutex);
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

core::Status SingleInstance::listen() {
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
        return self->on_copy_data(reinterpret_cast<HWND>(wparam),
                                  *reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT SingleInstance::on_copy_data(HWND sender, const COPYDATASTRUCT& data) {
    if (data.dwData != launch_message_tag || (data.cbData && !data.lpData)) return FALSE;
    if (!from_this_user_session(sender)) return FALSE;
    auto launch =
        decode_launch_message(std::string_view(static_cast<const char*>(data.lpData), data.cbData));
    if (!launch) return FALSE;
    // The later launch only waits for the answer; what the handler does need not hold it up.
    ::ReplyMessage(TRUE);
    if (handler_) handler_(std::move(launch->args), std::move(launch->cwd));
    return TRUE;
}

}  // namespace vorn::shell::win
