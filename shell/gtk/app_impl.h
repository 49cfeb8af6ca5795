#pragma once
// The Linux backend's private state behind shell::App. Only shell/gtk/ includes this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "app_state.h"
#include "call.h"
#include "delivery.h"
#include "drag_tracker.h"
#include "outbox.h"
#include "ui_queue.h"
#include "worker_pool.h"

namespace vorn::shell {

namespace gtk {

// The app's own scheme: pages are served as vorn://localhost/... (app_origin()).
inline constexpr const char* app_scheme = "vorn";

// The UI queue, drained from the GLib main loop.
std::shared_ptr<UiQueue> make_ui_queue();

}  // namespace gtk

// One window (UI thread only), the backend's side of the window App's methods name.
struct WindowState {
    App::Impl* impl = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    std::shared_ptr<Outbox> outbox;
    std::uint64_t installed_load = 0;  // the load count written into the page script
    bool app_origin = false;           // the committed page is one of the app's own
    bool allow_foreign_once = false;   // tests only: see load_foreign_page
    std::unique_ptr<gtk::DragTracker> drag;
    guint drop_timeout = 0;
    guint leave_idle = 0;
};

struct App::Impl : AppState {
    Impl() { ui = gtk::make_ui_queue(); }

    GtkApplication* gtk_app = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool shutting_down = false;

    std::map<std::string, std::unique_ptr<WindowState>> windows;

    std::unique_ptr<Tray> tray;
    std::mutex notify_mutex;
    bool notify_ready = false;

    // The native hooks of App's window methods (app.cpp, create_window in windows.cpp).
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

    // Windows (windows.cpp).
    void destroy_all_windows();
    void install_page_script(WindowState& w);

    // Pages (resources.cpp).
    void register_scheme();

    // The bridge (bridge.cpp).
    void on_script_message(WindowState& w, JSCValue* value, WebKitScriptMessageReply* reply);
    // Hands a batch to the page of the view, as the arguments of a call of the page interface.
    static void deliver(WebKitWebView* view, std::uint64_t load, Batch batch);

    // Plug-ins (plugins.cpp).
    void init_notifications();
    core::Status notify(const Notification& n);
    core::Status open_url_on_ui(const std::string& url);

    // Drag and drop (drag_drop.cpp).
    void connect_drag_signals(WindowState& w);

    // Remote control by a WebDriver (automation.cpp): only in builds made for tests, and only
    // when the test asks for it.
    bool automation = false;
    void allow_automation_if_asked();
};

}  // namespace vorn::shell
