#pragma once
// A minimal shell for the stand-in's own tests: the WebView2 calls the real shell makes, in
// its order, with the test thread as the UI thread (an STA and the message loop).

#include <webview2_sdk.h>
#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "com_unknown.h"
#include "standin_control.h"

namespace vorn::test::webview2 {

// Handler objects of the test alive now: whatever the stand-in held, it must let go.
extern std::atomic<int> live_callbacks;

// A COM handler whose Invoke calls a function, for any of WebView2's handler interfaces.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class... Args>
class Callback<Interface, HRESULT (Interface::*)(Args...)> final
    : public Unknown<Interface, Only<Interface>> {
  public:
    using Function = std::function<HRESULT(Args...)>;
    static ComPtr<Interface> make(Function function) {
        return adopt<Interface>(new Callback(std::move(function)));
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

  private:
    explicit Callback(Function function) : function_(std::move(function)) { ++live_callbacks; }
    ~Callback() override { --live_callbacks; }

    Function function_;
};

template <class Interface>
ComPtr<Interface> callback(typename Callback<Interface>::Function function) {
    return Callback<Interface>::make(std::move(function));
}

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The stand-in's WebView2Loader.dll from beside this program, loaded by full path.
struct Loader {
    HMODULE module = nullptr;
    CreateEnvironment create = nullptr;
    BrowserVersion version = nullptr;
    Control* control = nullptr;
};
Loader load_standin();

std::string narrow(const wchar_t* text);
// Takes a CoTaskMem string an out-parameter gave.
std::string take(LPWSTR text);

// Dispatches this thread's messages until `ready` or `timeout_ms`; returns `ready()`.
bool pump_until(const std::function<bool()>& ready, int timeout_ms = 5000);

// What the shell answers for one URI; any other gets 404.
struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string headers;  // "Name: value" lines joined with CRLF
    std::string body;
};

struct Message {
    std::string source, text, json;
    HRESULT text_result = S_OK;  // TryGetWebMessageAsString's
    std::vector<std::string> files;
    DWORD thread = 0;
};

class MiniShell {
  public:
    static constexpr wchar_t page[] = L"http://vorn.localhost/index.html";
    static constexpr char script[] = "window.vornShell = {};";

    explicit MiniShell(const Loader& loader);
    MiniShell(const MiniShell&) = delete;
    MiniShell& operator=(const MiniShell&) = delete;
    ~MiniShell() { stop(); }

    // Environment, controller, settings, filter, handlers, the page script, and Navigate only
    // from that script's completion. False when a step failed or did not complete in time.
    bool start();
    // Handlers removed, the controller closed, every reference let go.
    void stop();
    // Runs `task` later from this thread's message loop, as the shell's worker answers do.
    void later(std::function<void()> task);

    HWND window = nullptr;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    std::map<std::string, Answer> answers;
    bool defer_answers = false;  // answer through a deferral, completed later
    // Written to each answer's stream after CreateWebResourceResponse has returned, the stream
    // then set back to its start: a runtime that reads the content later reads this too.
    std::string written_after_response;
    std::vector<Message> messages;
    // The events the handlers saw, in order, with their arguments: "ContentLoading 1" (its
    // navigation id), "NavigationCompleted 0 <web error status>", "ProcessFailed <kind>",
    // "BrowserProcessExited <kind>", "NewBrowserVersionAvailable".
    std::vector<std::string> events;
    std::vector<DWORD> handler_threads;  // the thread of every completion and event handler

  private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void answer(ICoreWebView2WebResourceRequestedEventArgs* args);
    void subscribe();
    void subscribe_environment();
    // add_ of one event on the view (as `Sender`, which it is queried for), its handler
    // noting its thread; the matching remove_ kept for stop().
    template <class Handler, class Sender>
    void on(HRESULT (Sender::*add)(Handler*, EventRegistrationToken*),
            HRESULT (Sender::*remove)(EventRegistrationToken),
            typename Callback<Handler>::Function function);

    const Loader& loader_;
    bool navigated_ = false;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::function<void()>> removals_;  // one remove_ per add_
};

}  // namespace vorn::test::webview2
