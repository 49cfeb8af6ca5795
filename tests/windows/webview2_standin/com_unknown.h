#pragma once
// IUnknown as both sides of the stand-in implement it (the stand-in's objects and the tests'
// handlers), and ComPtr as mingw-w64 has it.

#include <objbase.h>
#include <wrl/client.h>

#include <atomic>

namespace vorn::test::webview2 {

using Microsoft::WRL::ComPtr;

// Hands a ComPtr a reference already owned. mingw-w64's ComPtr::Attach adds a reference of its
// own (the Windows SDK's does not), which would keep every object so handed over alive.
template <class T>
ComPtr<T> adopt(T* owned) {
    ComPtr<T> object;
    *object.GetAddressOf() = owned;
    return object;
}

// A base implementing just `Interface`, for Unknown.
template <class Interface>
class Only : public Interface {
  public:
    static bool implements(REFIID iid) { return IsEqualIID(iid, __uuidof(Interface)); }
};

// One object of `Base`, which derives from `Interface` and says by `implements` which
// interface ids it answers besides IUnknown. Its count starts at 1, for the one who made it.
template <class Interface, class Base>
class Unknown : public Base {
  public:
    Unknown() = default;
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;
    virtual ~Unknown() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || Base::implements(iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::atomic<ULONG> references_{1};
};

}  // namespace vorn::test::webview2
