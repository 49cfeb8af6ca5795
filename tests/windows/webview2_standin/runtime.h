#pragma once
// The stand-in's one state: the records a test reads through the control, and the UI thread
// with its message-only window, from which completions and events reach the shell later, as
// the runtime delivers them.

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin_control.h"

namespace vorn::test::webview2 {

class WebView;
class EnvironmentObject;

// The runtime's version until a test installs a newer one: one of the pinned SDK's time.
inline constexpr char default_browser_version[] = "130.0.2849.80";

// One environment the shell made, and its browser process.
struct EnvironmentRecord {
    int index = 0;                        // in the order made, from 0
    EnvironmentObject* object = nullptr;  // while it lives; not a reference
    // A browser process runs for it: from its first view until the last one closes or the
    // browser fails.
    bool browser = false;
};

// One web view: what Control::view copies, and what its page received.
struct ViewRecord {
    View view;
    bool delivered = false;  // the controller's completion reached the shell
    bool gone = false;       // its browser process failed: the view is closed for good
    std::shared_ptr<EnvironmentRecord> environment;
    std::vector<std::string> posted;
    std::vector<std::string> executed;
    WebView* object = nullptr;  // while it lives; not a reference
};

class Runtime {
  public:
    static Runtime& get();

    // Guards the records below; never held across a call into the shell.
    std::mutex mutex;
    bool installed = true;
    // A test holds the control: unexpected calls are its to read. In a program no test drives
    // (the app started by a test), the first one ends the program instead, with its name.
    bool driven = false;
    std::string browser_version = default_browser_version;
    // What the next environment's or controller's completion answers instead of the object
    // (S_OK: the object), as the runtime fails: after the call has returned.
    HRESULT fail_environment = S_OK;
    HRESULT fail_controller = S_OK;
    Environment environment;
    std::vector<std::shared_ptr<EnvironmentRecord>> environments;
    std::vector<std::shared_ptr<ViewRecord>> views;
    std::vector<std::string> unexpected;

    // Changes the records under the mutex, then wakes whoever waits in wait_until.
    void update(const std::function<void()>& change);
    void changed();
    void log(ViewRecord& record, std::string entry);
    void unexpected_call(std::string what);
    // False (and an unexpected call) when a UI-thread-only method runs on another thread.
    bool ui_call(const std::string& method);
    // The start of each method of a view's objects: the call logged in the view's record as
    // `entry`, then refused off the UI thread or once the view is closed, as the runtime does.
    HRESULT enter(ViewRecord& record, const std::string& method, std::string entry, bool closed);

    // Makes the calling thread the UI thread, with the stand-in's message window on it.
    bool start_ui();
    bool on_ui_thread();
    // Runs `task` later on the UI thread, from the message window, never inside this call.
    // False when there is no UI thread to run it (the task is dropped).
    bool later(std::function<void()> task);
    // Runs `step` on the UI thread (directly when called there, or when there is none) and
    // waits until it calls `done`, pumping messages meanwhile on the UI thread itself. False
    // when `timeout_ms` passed first.
    bool run_step(std::function<void(std::function<void()> done)> step, int timeout_ms);
    // Waits until `ready` (called with the mutex held) is true; false on time-out.
    bool wait_until(const std::function<bool()>& ready, int timeout_ms);
    // Forgets the records and drops what was still to run.
    void reset();

    void run_next_task();

  private:
    Runtime();

    std::condition_variable changed_;
    HANDLE wake_ = nullptr;  // set with changed_, for a wait that pumps messages
    HWND window_ = nullptr;
    DWORD ui_thread_ = 0;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace vorn::test::webview2
