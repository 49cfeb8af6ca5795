// The tray icon through libayatana-appindicator (StatusNotifierItem). Hosts cache icons by
// name, so every new image gets a new file name.

#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "app_impl.h"
#include "fs_util.h"
#include "indicator_tray.h"

namespace vorn::shell {

using core::CoreError;
using core::Status;

namespace {

namespace fs = std::filesystem;

fs::path icon_folder() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    fs::path base = runtime && *runtime ? fs::path(runtime) : fs::path(g_get_user_cache_dir());
    return base / "vorn";
}

// How long a made indicator may go unregistered while a tray host is on the bus before it is
// made again, and how often that is tried. libayatana-appindicator makes its session bus
// connection and its watch of the host concurrently; when the watch reports the host first,
// the library builds no proxy of the host, never registers and never retries, so the icon
// would stay missing until the app restarts.
constexpr guint registration_check_ms = 3000;
constexpr int remakes_at_most = 5;

class IndicatorTray : public Tray {
  public:
    explicit IndicatorTray(TrayOptions options) : options_(std::move(options)) {}

    ~IndicatorTray() override {
        if (check_) g_source_remove(check_);
        if (host_watch_) g_bus_unwatch_name(host_watch_);
        drop_indicator(false);
        if (menu_) gtk_widget_destroy(menu_);
        if (!icon_file_.empty()) {
            std::error_code ec;
            fs::remove(icon_file_, ec);
        }
    }

    Status build() {
        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        for (const auto& item : options_.items) {
            if (items_.count(item.id))
                return CoreError::message("the tray item " + item.id + " is listed twice");
            GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
            g_object_set_data_full(G_OBJECT(widget), "vorn-item", g_strdup(item.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
            items_[item.id] = widget;
        }
        gtk_widget_show_all(menu_);

        if (!options_.icon_png.empty()) VORN_TRY(set_icon_png(options_.icon_png));
        make_indicator();
        host_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                       G_BUS_NAME_WATCHER_FLAGS_NONE, on_host_appeared,
                                       on_host_vanished, this, nullptr);
        return {};
    }

    Status set_label(const std::string& item_id, const std::string& label) override {
        auto it = items_.find(item_id);
        if (it == items_.end()) return CoreError::message("the tray has no item " + item_id);
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), label.c_str());
        return {};
    }

    Status set_icon_png(std::span<const unsigned char> png) override {
        fs::path dir = icon_folder();
        VORN_TRY(core::create_dirs(dir));
        ::chmod(dir.c_str(), 0700);
        static std::atomic<unsigned> counter{0};
        std::string name =
            options_.id + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        fs::path file = dir / (name + ".png");
        VORN_TRY(core::write_file(
            file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
        icon_name_ = name;
        if (indicator_) show_icon();
        if (!icon_file_.empty()) {
            std::error_code ec;
            fs::remove(icon_file_, ec);
        }
        icon_file_ = file;
        return {};
    }

    std::vector<std::string> item_ids() const override {
        std::vector<std::string> out;
        for (const auto& item : options_.items) out.push_back(item.id);
        return out;
    }

  private:
    void make_indicator() {
        registered_ = false;
        indicator_ =
            app_indicator_new(options_.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
        app_indicator_set_title(indicator_, options_.title.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        if (auto it = items_.find(options_.secondary_activate_item); it != items_.end())
            app_indicator_set_secondary_activate_target(indicator_, it->second);
        if (!icon_name_.empty()) show_icon();
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

    // `stuck`: the library may still hold a reference that it never lets go of, and with it the
    // object paths on the bus that the next indicator needs, so the indicator is disposed here.
    // Its dispose does not clear what it releases, and running it again at the last reference
    // would release the menu server twice: the disposed indicator is kept, a small object, at
    // most a few times in a run.
    void drop_indicator(bool stuck) {
        if (!indicator_) return;
        g_signal_handlers_disconnect_by_data(indicator_, this);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        if (stuck) {
            g_object_run_dispose(G_OBJECT(indicator_));
            indicator_ = nullptr;
            return;
        }
        g_object_unref(indicator_);
        indicator_ = nullptr;
    }

    void show_icon() {
        app_indicator_set_icon_theme_path(indicator_, icon_folder().c_str());
        app_indicator_set_icon_full(indicator_, icon_name_.c_str(), options_.title.c_str());
    }

    void arm_check() {
        if (check_ || registered_ || !host_present_ || remakes_ >= remakes_at_most) return;
        check_ = g_timeout_add(registration_check_ms, on_check, this);
    }

    static gboolean on_check(gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        self->check_ = 0;
        if (!self->registered_ && self->host_present_) {
            ++self->remakes_;
            self->drop_indicator(true);
            self->make_indicator();
            self->arm_check();
        }
        return G_SOURCE_REMOVE;
    }

    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        self->registered_ = connected;
        if (connected && self->check_) {
            g_source_remove(self->check_);
            self->check_ = 0;
        }
    }

    static void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        self->host_present_ = true;
        self->arm_check();
    }

    static void on_host_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        self->host_present_ = false;
        if (self->check_) {
            g_source_remove(self->check_);
            self->check_ = 0;
        }
    }

    static void on_activate(GtkMenuItem* widget, gpointer data) {
        auto* self = static_cast<IndicatorTray*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "vorn-item"));
        if (self->options_.on_item && id) self->options_.on_item(id);
    }

    TrayOptions options_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkWidget*> items_;
    fs::path icon_file_;
    std::string icon_name_;
    guint host_watch_ = 0;
    guint check_ = 0;
    bool host_present_ = false;
    bool registered_ = false;
    int remakes_ = 0;
};

}  // namespace

core::Result<std::unique_ptr<Tray>> make_indicator_tray(TrayOptions options) {
    auto tray = std::make_unique<IndicatorTray>(std::move(options));
    VORN_TRY(tray->build());
    return std::unique_ptr<Tray>(std::move(tray));
}

core::Result<Tray*> App::create_tray(TrayOptions options) {
    if (!impl_->started) return not_running();
    if (impl_->tray) return CoreError::message("the tray exists already");
    auto tray = make_indicator_tray(std::move(options));
    if (!tray) return tray.error();
    impl_->tray = std::move(*tray);
    return impl_->tray.get();
}

}  // namespace vorn::shell
