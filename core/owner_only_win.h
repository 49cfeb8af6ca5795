#pragma once
// Security attributes that give the current user alone access to a new file or folder.

#include <windows.h>

#include "result.h"

namespace vorn::core {

class OwnerOnly {
  public:
    // For a folder the entry is inherited by everything made inside it later.
    static Result<OwnerOnly> make(bool folder);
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
    SECURITY_ATTRIBUTES sa_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace vorn::core
