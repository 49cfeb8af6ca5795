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

}  // namespace win

// One window (UI thread only), the backend's side of the window App's methods name.
struct WindowState {
    App::Impl* impl = nullptr;
    std::string label;
    WindowOptions options;
    HWND hwnd = nullptr;
    win::ComPtr<ICoreWebView2Controller> controller;
    win::ComPtr<ICoreWebView2> view;
    // The environment that made the view: its responses are the only ones the view takes.
    win::ComPtr<ICoreWebView2Environment> environment;
    // The controller asked for and not come yet (0: none): a later answer to an earlier
    // request, or from an environment replaced meanwhile, is closed unused.
    std::uint64_t view_request = 0;
    bool had_view = false;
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

struct App::Impl : AppState {
    Impl();
    ~Impl();

    win::QueueWindow queue_window;
    bool running = false;  // run() has begun
    bool shutting_down = false;
    // The loop is ending (Quit, a quit request, a failed start): what was still to come, such
    // as the environment's completion queued before the loop's end, starts nothing.
    bool quitting = false;
    std::optional<core::CoreError> start_error;  // the environment could not be made
    // Expires when the run ends: late completions then only close what they were given.
    std::shared_ptr<int> life;

    win::Loader loader;
    std::wstring user_data_folder;
    // The runtime's environment, which makes the views, and the browser process it runs. It is
    // made again when that process ends and when a newer runtime is installed; in between,
    // windows have no view and get one once the new environment exists.
    win::ComPtr<ICoreWebView2Environment> environment;
    std::uint64_t environment_id = 0;  // of `environment`: the environments made so far
    bool environment_coming = false;   // asked for and not come yet
    // The environment being replaced, kept until its browser process has ended: the next one
    // can only use the same data folder then.
    win::ComPtr<ICoreWebView2Environment> ending;
    std::uint64_t ending_id = 0;
    // A browser process runs for `environment`: from its first view until it is said to end.
    bool browser_running = false;
    // The runtime announced a newer version: taken the next time no window is shown.
    bool newer_runtime = false;
    std::uint64_t view_requests = 0;
    std::string main_label;  // the window the app cannot start without
    HICON default_icon = nullptr;

    std::map<std::string, std::shared_ptr<WindowState>> windows;

    std::unique_ptr<win::SingleInstance> instance;
    std::unique_ptr<win::NotifyTray> tray;

    // The native hooks of App's window methods (app.cpp, windows.cpp).
    void quit() override;
    core::Status create_window(const WindowOptions& options) override;
    WindowState* find(const std::string& label) const override;
    std::vector<std::string> window_labels() const override;
    void show_window(WindowState& w) override;
    void hide_window(WindowState& w) override;
    void focus_window(WindowState& w) override;
    bool window_visible(const WindowState& w) const override;
    void close_window(WindowState& w) override;
    Size window_inner_size(const WindowState& w) const override;
    core::Status resize_window(WindowState& w, Size size) override;
    Position window_position(const WindowState& w) const override;
    core::Status move_window(WindowState& w, Position position) override;
    double window_scale(const WindowState& w) const override;

    // Start-up and the end of the run (app.cpp).
    void start_primary();
    void fail_start(core::CoreError error);
    void second_launch(const std::vector<std::string>& launch_args, const std::string& cwd);
    void shut_down();
    // Later launches that came before the main window existed.
    std::vector<std::pair<std::vector<std::string>, std::string>> early_launches;

    // The environment and its processes (environment.cpp).
    // Asks the runtime for an environment; an error when it refuses at once.
    core::Status make_environment();
    void on_environment(HRESULT hr, ICoreWebView2Environment* made);
    // The views of the environment `id` go, and it is made again once its browser has ended.
    void renew_environment(std::uint64_t id);
    void on_browser_exited(std::uint64_t id, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);
    // Renews the environment for a newer runtime when one was announced and no window is
    // shown; later, from the UI queue, as it closes views.
    void take_newer_runtime_later();
    // Hears of the failures of the processes behind the window's view: its renderer's, or the
    // whole browser's.
    void watch_processes(const std::shared_ptr<WindowState>& w);
    void on_process_failed(WindowState& w, ICoreWebView2* view,
                           COREWEBVIEW2_PROCESS_FAILED_KIND kind);

    // Windows (windows.cpp).
    void destroy_all_windows();
    // Asks the environment for the window's view.
    HRESULT request_view(const std::shared_ptr<WindowState>& w);
    // A view for a window that has none and waits for none, when the environment can give it
    // (or asks for the environment again, after it could not be made).
    void ensure_view(WindowState& w);
    // The controller has come: the view is set up, the page script added, then the page loaded.
    void attach_view(const std::shared_ptr<WindowState>& w,
                     win::ComPtr<ICoreWebView2Controller> controller,
                     win::ComPtr<ICoreWebView2Environment> made_by);
    // The window's view goes (the window stays), and what was meant for its page with it.
    void close_view(WindowState& w);
    void on_destroyed(WindowState& w);

    // Pages (resources.cpp).
    void serve_pages(const std::shared_ptr<WindowState>& w);

    // Navigation and new windows (navigation.cpp).
    void guard_navigation(const std::shared_ptr<WindowState>& w);

    // The bridge (bridge.cpp).
    void connect_bridge(const std::shared_ptr<WindowState>& w);
    void on_message(WindowState& w, ICoreWebView2WebMessageReceivedEventArgs* args);
    // Hands a batch to the page of the window's document of `load`.
    static void deliver(WindowState& w, std::uint64_t load, const Batch& batch);

    // Drag and drop (drag_drop.cpp): the files of a drop message, to the window's page.
    void on_drop(WindowState& w, ICoreWebView2WebMessageReceivedEventArgs* args);
};

}  // namespace vorn::shell
