#pragma once
// The desktop shell: one application per user session (a second launch hands its arguments
// to the running one and ends), its windows and pages, the bridge from pages to commands,
// events and channels to pages, the tray and the plug-ins. The backends (GTK and WebKit in
// shell/gtk/, WebView2 and Win32 in shell/win/) stay behind this interface.
//
// Threads: run() owns the calling thread as the UI thread. Methods marked "UI thread" must be
// called there; the others may be called from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "config.h"
#include "json.h"
#include "notification.h"
#include "result.h"
#include "tray.h"
#include "window.h"

namespace vorn::shell {

class App {
  public:
    explicit App(AppConfig config);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppConfig& config() const;

    // --- set before run() ---
    void set_commands(CommandTable commands);
    // Called once on the UI thread when the loop is ready and the main window exists (hidden
    // unless configured visible). A failure stops the program: run() reports it on standard
    // error and returns 1.
    void on_setup(std::function<core::Status(App&)> hook);
    // A later launch of the program: its arguments (program name first) and folder.
    void on_second_instance(
        std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>
            handler);
    // Close requests and destruction of every window, on the UI thread.
    void on_window_event(std::function<void(App&, const WindowEvent&)> handler);

    // Shared state, registered by type and handed to commands (Args::state).
    template <typename T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(states_mutex_);
        states_[std::type_index(typeid(T))] = std::move(state);
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(states_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Runs the loop on this thread until exit(). The value is the exit code; an error means
    // the shell could not start (the display, the registration).
    core::Result<int> run(int argc, char** argv);
    // The arguments the primary instance was started with.
    const std::vector<std::string>& args() const;
    // Ends the loop; run() then closes the windows and the tray and returns `code`.
    void exit(int code);

    // Runs `fn` on the UI thread soon (also when called there).
    void post_to_ui(std::function<void()> fn);
    // Runs `fn` on the UI thread and waits for it (directly when called there).
    void run_on_ui(const std::function<void()>& fn);
    // Runs `fn` on a worker of the shell's bounded pool (see worker_pool.h). An error, and
    // `fn` never runs, when no worker can take it: the caller reports it, the app goes on.
    core::Status run_async(std::function<void()> fn);

    // --- windows (UI thread) ---
    core::Status create_window(const WindowOptions& options);
    bool has_window(const std::string& label) const;
    std::vector<std::string> window_labels() const;
    core::Status show_window(const std::string& label);
    core::Status hide_window(const std::string& label);
    // Shows, unminimizes and gives focus.
    core::Status focus_window(const std::string& label);
    bool is_window_visible(const std::string& label) const;
    // Asks the window to close, as its close button does (the close request goes to the
    // window-event handler first).
    core::Status close_window(const std::string& label);
    core::Result<Size> inner_size(const std::string& label) const;
    core::Status set_inner_size(const std::string& label, Size size);
    core::Result<Position> outer_position(const std::string& label) const;
    core::Status set_outer_position(const std::string& label, Position position);
    // Physical pixels per logical pixel: 1.5 on a display scaled to 150 %.
    core::Result<double> scale_factor(const std::string& label) const;

    // --- events to pages (any thread) ---
    // To every window's page; handlers registered with vornShell.event.listen(name) run.
    void emit(const std::string& event, const Json& payload);
    void emit_to(const std::string& label, const std::string& event, const Json& payload);

    // --- plug-ins ---
    // Opens an http or https address in the default browser (any thread; waits for the launch).
    core::Status open_url(const std::string& url);
    // Shows a desktop notification (any thread; waits for the server's answer).
    core::Status notify(const Notification& notification);
    // Native folder picker over `parent_label`'s window (UI thread); `done` gets the chosen
    // folder or nothing when cancelled.
    void pick_folder(const std::string& parent_label, const std::string& title,
                     std::function<void(std::optional<std::string>)> done);
    // The tray icon (UI thread); one per app, kept until run() returns.
    core::Result<Tray*> create_tray(TrayOptions options);
    Tray* tray() const;

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
    mutable std::mutex states_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// Tells the user why the program cannot start or go on (`line`, one line without its line
// break): on standard error, and on Windows in a message box (waited on) when the program has
// no standard error to write to, as when Explorer, the Start menu or a sign-in starts it.
void report_start_failure(const std::string& line);

}  // namespace vorn::shell
