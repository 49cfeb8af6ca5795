#pragma once
// What every object of the stand-in shares: COM reference counting that the stand-in's own
// bookkeeping can see (live_objects), QueryInterface over the interface chain the object
// implements, and the event lists of add_/remove_ with their tokens.

#include <string>
#include <utility>
#include <vector>

#include "com_unknown.h"
#include "webview2_standin_bases.h"

namespace vorn::test::webview2 {

// Objects of the stand-in alive now.
void count_object(int change);
int live_object_count();

// One COM object implementing `Interface` and the interfaces it extends, counted while alive.
template <class Interface>
class Object : public Unknown<Interface, Unmodeled<Interface>> {
  public:
    Object() { count_object(1); }
    ~Object() override { count_object(-1); }
};

template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
    return adopt(new T(std::forward<Args>(args)...));
}

// The handlers of one event, each held (AddRef'd) from add_ until remove_ or clear().
template <class Handler>
class EventList {
  public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        token->value = ++next_token_;
        handlers_.emplace_back(token->value, handler);
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        // The runtime accepts a token it does not know (one removed already) without error.
        std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    // Each handler in the order added; one that a handler removes meanwhile still runs this
    // time, as the runtime took its list before the first.
    template <class Sender, class Args>
    void raise(Sender* sender, Args* args) {
        const auto handlers = handlers_;
        for (const auto& entry : handlers) entry.second->Invoke(sender, args);
    }
    void clear() { handlers_.clear(); }

  private:
    std::vector<std::pair<__int64, ComPtr<Handler>>> handlers_;
    __int64 next_token_ = 0;
};

// UTF-16 from the shell, UTF-8 in the records.
std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);
// A copy the caller frees with CoTaskMemFree, as every LPWSTR out-parameter of WebView2.
HRESULT give_string(const std::string& text, LPWSTR* out);
HRESULT give_bool(bool value, BOOL* out);
HRESULT take_bool(BOOL value, bool* field);
template <class T>
HRESULT give_value(T value, T* out) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace vorn::test::webview2
