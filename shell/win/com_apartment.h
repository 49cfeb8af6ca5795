#pragma once
// COM for one call on the calling thread. The shell's dialogs and ShellExecuteEx need it, and
// the caller may be the UI thread (already in its apartment) or a worker (in none).

#include <objbase.h>

namespace vorn::shell::win {

class ComApartment {
  public:
    // A thread already in the multithreaded apartment stays in it; the call then goes on there.
    ComApartment()
        : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    // S_OK or S_FALSE in a single-threaded apartment; RPC_E_CHANGED_MODE in the other kind.
    HRESULT result() const { return result_; }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    HRESULT result_;
};

}  // namespace vorn::shell::win
