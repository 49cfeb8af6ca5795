#pragma once
// The Windows backend's private state behind shell::App. Only shell/win/ includes this.
//
// Every WebView2 object is made and used on the UI thread, the thread that runs App::run. The
// runtime completes and raises everything later on that thread's message loop, so handlers
// reach the shell's state through weak references: a completion may arrive after its window,
// or the whole run, is gone.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app.h"
#include "app_state.h"
#include "com_callback.h"
#include "delivery.h"
#include "outbox.h"
#include "ui_queue.h"
#include "worker_pool.h"

namespace vorn::shell {

namespace win {

class NotifyTray;
class SingleInstance;

// The UI queue's wake-up: a message-only window on the UI thread that drains the queue when
// its message comes. Posts made before the window exists are drained once it does.
class QueueWindow {
  public:
    QueueWindow();
    ~QueueWindow();
    QueueWindow(const QueueWindow&) = delete;
    QueueWindow& operator=(const QueueWindow&) = delete;

    std::shared_ptr<UiQueue> queue() const { return queue_; }
    // On the UI thread, before the loop runs.
    core::Status open();
    void close();
    // Runs `fn` from the loop itself, outside the queue's drain: for what runs a loop of its
    // own (a modal dialog), which inside a drain would hold every later task back.
    void post_outside_queue(std::function<void()> fn);

    struct Target;

  private:
    std::shared_ptr<Target> target_;
    std::shared_ptr<UiQueue> queue_;
};

// The runtime's two entry points, from the WebView2Loader.dll beside the program (loader.cpp).
struct Loader {
    using CreateEnvironment =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    CreateEnvironment create_environment = nullptr;
    BrowserVersion browser_version = nullptr;
};
// The loader, loaded once per process by its full path; an error when the runtime is missing.
core::Result<Loader> load_runtime();
// Where the runtime keeps the pages' storage: %LOCALAPPDATA%\<app id>\WebView2.
core::Result<std::wstring> user_data_folder(const std::string& app_id);

// An HRESULT as the system words it, with its number.
std::string hresult_text(HRESULT hr);

// The settings every view gets (engine_settings.cpp).
void apply_view_settings(ICoreWebView2* view);

// One window (UI thread only).
struct WindowState {
    App::Impl* impl = nullptr;
    std::string label;
    WindowOptions options;
    HWND hwnd = nullptr;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    std::shared_ptr<Outbox> outbox;
    bool visible = false;             // the view's visibility, set once the controller exists
    bool loading = true;              // from the window's making or a navigation's start to its end
    bool allow_foreign_once = false;  // tests only: see load_foreign_page

    // Documents: each navigation to a new one counts a load (the outbox's), and the tag the
    // document draws for itself is bound to its load by its first message.
    std::uint64_t load = 0;
    std::string tag;                            // of `load`; empty until its first message
    std::map<std::string, std::uint64_t> tags;  // every tag seen, with its load
};

}  // namespace win

struct App::Impl : AppState {
    Impl();
    ~Impl();

    win::QueueWindow queue_window;
    bool running = false;  // run() has begun
    bool started = false;  // the environment exists and the main window was made
    bool shutting_down = false;
    // The loop is ending (Quit, a quit request, a failed start): what was still to come, such
    // as the environment's completion queued before the loop's end, starts nothing.
    bool quitting = false;
    std::optional<core::CoreError> start_error;  // the environment could not be made
    // Expires when the run ends: late completions then only close what they were given.
    std::shared_ptr<int> life;

    win::Loader loader;
    win::ComPtr<ICoreWebView2Environment> environment;
    HICON default_icon = nullptr;

    std::map<std::string, std::shared_ptr<win::WindowState>> windows;

    std::unique_ptr<win::SingleInstance> instance;
    std::unique_ptr<win::NotifyTray> tray;

    win::WindowState* find(const std::string& label) const;

    // Start-up and the end of the run (app.cpp).
    void start_primary();
    void fail_start(core::CoreError error);
    void second_launch(const std::vector<std::string>& launch_args, const std::string& cwd);
    void quit();
    void shut_down();
    // Later launches that came before the main window existed.
    std::vector<std::pair<std::vector<std::string>, std::string>> early_launches;

    // Windows (windows.cpp).
    core::Status create_window(const WindowOptions& options);
    void destroy_all_windows();
    // The controller has come: the view is set up, the page script added, then the page loaded.
    void attach_view(const std::shared_ptr<win::WindowState>& w,
                     win::ComPtr<ICoreWebView2Controller> controller);
    void on_destroyed(win::WindowState& w);

    // Pages (resources.cpp).
    void serve_pages(const std::shared_ptr<win::WindowState>& w);

    // Navigation and new windows (navigation.cpp).
    void guard_navigation(const std::shared_ptr<win::WindowState>& w);

    // The bridge (bridge.cpp).
    void connect_bridge(const std::shared_ptr<win::WindowState>& w);
    void on_message(win::WindowState& w, ICoreWebView2WebMessageReceivedEventArgs* args);
    // Hands a batch to the page of the window's document of `load`.
    static void deliver(win::WindowState& w, std::uint64_t load, const Batch& batch);

    // Drag and drop (drag_drop.cpp): the files of a drop message, to the window's page.
    void on_drop(win::WindowState& w, ICoreWebView2WebMessageReceivedEventArgs* args);
};

}  // namespace vorn::shell
