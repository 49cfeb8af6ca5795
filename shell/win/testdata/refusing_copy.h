#pragma once
// For the tests: a running copy of an app that holds its name as the app does but refuses every
// launch, as a copy of another version (which reads another form of message) would. Its
// window answers from the messages of the thread that made it.

#include <windows.h>

#include <string>

#include "owner_only_win.h"
#include "single_instance.h"

namespace vorn::test {

class RefusingCopy {
  public:
    explicit RefusingCopy(const std::string& app_id)
        : window_class_(shell::win::single_instance_window_class(app_id)) {
        const auto name = shell::win::single_instance_mutex_name(app_id);
        auto descriptor = core::OwnerOnly::make_object(MUTEX_ALL_ACCESS);
        if (!name || !descriptor) return;
        mutex_ = ::CreateMutexW(descriptor->get(), FALSE, name->c_str());
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            if (message == WM_COPYDATA) return FALSE;
            return ::DefWindowProcW(window, message, wparam, lparam);
        };
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = window_class_.c_str();
        if (!::RegisterClassExW(&wc)) return;
        window_ = ::CreateWindowExW(0, window_class_.c_str(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, wc.hInstance, nullptr);
    }
    ~RefusingCopy() {
        if (window_) ::DestroyWindow(window_);
        ::UnregisterClassW(window_class_.c_str(), ::GetModuleHandleW(nullptr));
        if (mutex_) ::CloseHandle(mutex_);
    }
    RefusingCopy(const RefusingCopy&) = delete;
    RefusingCopy& operator=(const RefusingCopy&) = delete;

    bool running() const { return mutex_ && window_; }

  private:
    std::wstring window_class_;
    HANDLE mutex_ = nullptr;
    HWND window_ = nullptr;
};

}  // namespace vorn::test
