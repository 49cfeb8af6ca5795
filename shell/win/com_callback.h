#pragma once
// The runtime's completion and event handlers are COM objects with one Invoke method; these
// wrap a lambda as one. The lambda gets Invoke's arguments as they are and answers its HRESULT.
//
// A handler is held by the runtime for as long as it may call it, which can be after the
// object that registered it is gone: lambdas hold weak references to the shell's state, never
// a reference to the runtime object that raises the event (that would be a cycle the runtime
// never breaks).

#include <webview2_sdk.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

namespace vorn::shell::win {

using Microsoft::WRL::ComPtr;

// Hands a ComPtr a reference already owned (a new object's first, or one an API returned).
// mingw-w64's ComPtr::Attach adds a reference of its own, unlike the Windows SDK's, which would
// keep every object so handed over alive for good.
template <class T>
ComPtr<T> adopt(T* owned) {
    ComPtr<T> out;
    *out.GetAddressOf() = owned;
    return out;
}

namespace detail {

inline std::atomic<int> live_handlers{0};

template <class Interface, class Fn, class Invoke>
class Handler;

template <class Interface, class Fn, class... A>
class Handler<Interface, Fn, HRESULT (STDMETHODCALLTYPE Interface::*)(A...)> final
    : public Interface {
  public:
    explicit Handler(Fn fn) : fn_(std::move(fn)) { ++live_handlers; }
    ~Handler() { --live_handlers; }
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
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
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

  private:
    Fn fn_;
    std::atomic<ULONG> references_{1};
};

}  // namespace detail

// A new handler of type `Interface` calling `fn`; the one reference is the ComPtr's.
template <class Interface, class Fn>
ComPtr<Interface> callback(Fn fn) {
    return adopt<Interface>(
        new detail::Handler<Interface, Fn, decltype(&Interface::Invoke)>(std::move(fn)));
}

// Handlers alive now, for the tests: once the runtime has let go of them, none.
inline int live_handlers() {
    return detail::live_handlers;
}

}  // namespace vorn::shell::win
