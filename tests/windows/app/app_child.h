#pragma once
// The app tests' child program (app_child.cpp) and the processes it leaves behind.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "temp_dir.h"

namespace vorn::test {

inline std::filesystem::path app_child_dir() {
    return build_dir() / "tests" / "windows" / "app" / "bin";
}

inline std::filesystem::path app_child() {
    return app_child_dir() / "app_child.exe";
}

// The process id of a `hang` child that marked `dir`, once it has.
inline std::optional<DWORD> hung_child(const std::filesystem::path& dir,
                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const HANDLE change =
        ::FindFirstChangeNotificationW(dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    if (change == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<DWORD> pid;
    for (;;) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            pid = static_cast<DWORD>(std::stoul(e.path().filename().wstring()));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (pid || left.count() <= 0 ||
            ::WaitForSingleObject(change, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0 ||
            !::FindNextChangeNotification(change))
            break;
    }
    ::FindCloseChangeNotification(change);
    return pid;
}

// Whether process `pid` has ended within `limit` (one that is gone altogether has).
inline bool process_ended(DWORD pid, std::chrono::milliseconds limit) {
    const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = ::WaitForSingleObject(h, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return ended;
}

// Ends a `hang` child when the test is over, however it went: one left running would hold
// the test run's output open.
class HungChild {
  public:
    explicit HungChild(std::optional<DWORD> pid) : pid_(pid) {}
    HungChild(const HungChild&) = delete;
    HungChild& operator=(const HungChild&) = delete;
    ~HungChild() {
        if (!pid_) return;
        if (const HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, *pid_)) {
            ::TerminateProcess(h, 1);
            ::CloseHandle(h);
        }
    }
    explicit operator bool() const { return pid_.has_value(); }
    DWORD pid() const { return *pid_; }

  private:
    std::optional<DWORD> pid_;
};

// Wine answers a pseudo console's resize with E_NOTIMPL, where Windows resizes it.
inline bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace vorn::test
