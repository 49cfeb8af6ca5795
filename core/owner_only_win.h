#pragma once
// Security attributes that give the current user alone access to a new file or folder.

#include <windows.h>

#include <string>

#include "result.h"

namespace vorn::core {

// The SID of the user this process runs as, in its text form ("S-1-5-21-…").
Result<std::wstring> current_user_sid();

class OwnerOnly {
  public:
    // For a folder the entry is inherited by everything made inside it later.
    static Result<OwnerOnly> make(bool folder);
    // For a kernel object (a mutex, an event): owned by the user, who alone has `access`.
    static Result<OwnerOnly> make_object(DWORD access);
    OwnerOnly(OwnerOnly&& other) noexcept : sa_(other.sa_) {
        other.sa_.lpSecurityDescriptor = nullptr;
    }
    OwnerOnly& operator=(OwnerOnly&&) = delete;
    OwnerOnly(const OwnerOnly&) = delete;
    ~OwnerOnly() {
        if (sa_.lpSecurityDescriptor) ::LocalFree(sa_.lpSecurityDescriptor);
    }
    SECURITY_ATTRIBUTES* get() { return &sa_; }

  private:
    OwnerOnly() = default;
    static Result<OwnerOnly> from_sddl(const std::wstring& sddl);
    SECURITY_ATTRIBUTES sa_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace vorn::core
