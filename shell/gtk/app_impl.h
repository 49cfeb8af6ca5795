#pragma once
// The Linux backend's private state behind shell::App. Only shell/gtk/ includes this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "call.h"
#include "drag_tracker.h"
#include "worker_pool.h"

namespace vorn::shell {

namespace gtk {

// Tasks for the UI thread, in the order they were posted. Shared, so that workers which
// outlive the app post into a queue that simply drops their tasks.
class UiQueue : public std::enable_shared_from_this<UiQueue> {
  public:
    void post(std::function<void()> fn);
    // Stops running tasks and drops those queued; later posts are dropped too.
    void close();
    bool closed() const;

  private:
    static gboolean drain(gpointer data);

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};
std::shared_ptr<UiQueue> make_ui_queue();

// The messages on their way to one window's page: channel messages and events, in send order,
// each for the page of one load count. Thread-safe.
class Outbox : public std::enable_shared_from_this<Outbox> {
  public:
    struct VariantUnref {
        void operator()(GVariant* v) const { g_variant_unref(v); }
    };
    // A channel's chunk as the GVariant string the page is handed, made (and checked) on the
    // sending thread, so the UI thread neither copies nor validates it.
    using Chunk = std::unique_ptr<GVariant, VariantUnref>;
    struct Message {
        // One element of the delivery batch, as JSON text; for bytes, the element without its
        // closing bracket, which the batch's index of `chunk` completes.
        std::string json;
        Chunk chunk;
        std::size_t size;
    };

    Outbox(std::shared_ptr<UiQueue> ui, WebKitWebView* view) : ui_(std::move(ui)), view_(view) {}

    // False when the page of `load` is not the one shown (reloaded, closed).
    bool push(std::uint64_t load, std::string json);
    // Bytes of a channel: `element` is the JSON element without its closing bracket, `base64`
    // the bytes as a base64 GVariant string of `size` characters.
    bool push_bytes(std::uint64_t load, std::string element, Chunk base64, std::size_t size);
    std::uint64_t load() const;
    // A new page was committed: messages for the old one are dropped.
    void set_load(std::uint64_t load);
    // The window is gone.
    void close();

  private:
    bool enqueue(std::uint64_t load, Message message);
    void flush();  // UI thread

    std::shared_ptr<UiQueue> ui_;
    WebKitWebView* view_;  // used on the UI thread only, while not closed
    mutable std::mutex mutex_;
    std::deque<Message> queue_;
    std::uint64_t load_ = 0;
    bool closed_ = false;
    bool flush_posted_ = false;
};

// A page's channels: messages go to the outbox of its window, for the page that made them.
class PageChannels : public detail::ChannelSink {
  public:
    PageChannels(std::shared_ptr<Outbox> outbox, std::uint64_t load)
        : outbox_(std::move(outbox)), load_(load) {}
    bool send_bytes(std::uint32_t id, std::span<const std::uint8_t> bytes) override;
    bool send_json(std::uint32_t id, const Json& message) override;

  private:
    std::shared_ptr<Outbox> outbox_;
    std::uint64_t load_;
};

// One window (UI thread only).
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
    std::unique_ptr<DragTracker> drag;
    guint drop_timeout = 0;
    guint leave_idle = 0;
};

// JSON text safe to place into a script: ASCII only, invalid UTF-8 replaced.
std::string script_json(const Json& value);
// True for an address of the app's own origin.
bool is_app_uri(std::string_view uri);

}  // namespace gtk

struct App::Impl {
    App* self = nullptr;
    AppConfig config;
    CommandTable commands;
    std::function<core::Status(App&)> setup;
    std::function<void(App&, const std::vector<std::string>&, const std::string&)> second_instance;
    std::function<void(App&, const WindowEvent&)> window_event;

    std::shared_ptr<gtk::UiQueue> ui = gtk::make_ui_queue();
    std::thread::id ui_thread;
    GtkApplication* gtk_app = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool started = false;
    bool shutting_down = false;
    int exit_code = 0;
    std::vector<std::string> args;

    std::map<std::string, std::unique_ptr<gtk::WindowState>> windows;
    // Outboxes by label, for emits from any thread.
    std::mutex outboxes_mutex;
    std::map<std::string, std::shared_ptr<gtk::Outbox>> outboxes;

    std::unique_ptr<Tray> tray;
    std::mutex notify_mutex;
    bool notify_ready = false;

    // Asynchronous commands and plug-in calls.
    std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>();

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
    gtk::WindowState* find(const std::string& label) const;

    // Windows (windows.cpp).
    core::Status create_window(const WindowOptions& options);
    void destroy_all_windows();
    void install_page_script(gtk::WindowState& w);

    // Pages (scheme.cpp).
    void register_scheme();

    // The bridge (bridge.cpp).
    void on_script_message(gtk::WindowState& w, JSCValue* value, WebKitScriptMessageReply* reply);
    void dispatch(const Call& call, std::uint64_t load);
    void emit_to_outbox(const std::shared_ptr<gtk::Outbox>& outbox, const std::string& event,
                        const Json& payload);

    // Plug-ins (plugins.cpp).
    void init_notifications();
    core::Status notify(const Notification& n);
    core::Status open_url_on_ui(const std::string& url);

    // Drag and drop (drag_drop.cpp).
    void connect_drag_signals(gtk::WindowState& w);

    // Remote control by a WebDriver (automation.cpp): only in builds made for tests, and only
    // when the test asks for it.
    bool automation = false;
    void allow_automation_if_asked();
};

}  // namespace vorn::shell
