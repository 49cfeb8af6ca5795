#pragma once
// A Windows handle that closes with its owner.

#include <windows.h>

#include <utility>

namespace vorn::core {

class WinHandle {
  public:
    WinHandle() = default;
    explicit WinHandle(HANDLE h) : h_(h) {}
    WinHandle(WinHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    WinHandle& operator=(WinHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    WinHandle(const WinHandle&) = delete;
    WinHandle& operator=(const WinHandle&) = delete;
    ~WinHandle() { reset(); }
    HANDLE get() const { return h_; }
    // Where a call that makes a handle puts it; what was held is closed first.
    HANDLE* out() {
        reset();
        return &h_;
    }
    // Neither null nor INVALID_HANDLE_VALUE, the two ways the API says "none".
    explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
    // Closes what is held and holds `h` instead.
    void reset(HANDLE h = nullptr) {
        if (*this) ::CloseHandle(h_);
        h_ = h;
    }

  private:
    HANDLE h_ = nullptr;
};

}  // namespace vorn::core
