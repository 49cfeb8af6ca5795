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

namespace vorn::shell {

using core::CoreError;
using core::Status;

namespace {

namespace fs = std::filesystem;

// An unset or empty XDG_RUNTIME_DIR falls back to the user's cache folder. With /run/user/1000 the
// result is /run/user/1000/vorn.
fs::path icon_folder() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    fs::path base = runtime && *runtime ? fs::path(runtime) : fs::path(g_get_user_cache_dir());
    return base / "vorn";
}

class IndicatorTray : public Tray {
  public:
    explicit IndicatorTray(TrayOptions options) : options_(std::move(options)) {}

    // Also runs on a tray whose build() stopped half way, so each part is checked before it is
    // released. The icon file is removed through the error_code overload, because an exception
    // must not leave a destructor.
    ~IndicatorTray() override {
        if (indicator_) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator_);
        }
        if (menu_) gtk_widget_destroy(menu_);
        if (!icon_file_.empty()) {
            std::error_code ec;
            fs::remove(icon_file_, ec);
        }
    }

    // Builds the menu first, since the indicator needs it, and turns the indicator active last, so
    // it shows only once menu and icon are in place. On an error the parts made so far are left to
    // the destructor.
    Status build() {
        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        for (const auto& item : options_.items) {
            // Ids key items_, so a second item with the same id would take the first one's place
            // and set_label could no longer reach it.
            if (items_.count(item.id))
                return CoreError::message("the tray item " + item.id + " is listed twice");
            GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
            // The widget owns a copy of its id, freed together with it; on_activate reads it back
            // to learn which item was chosen.
            g_object_set_data_full(G_OBJECT(widget), "vorn-item", g_strdup(item.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
            items_[item.id] = widget;
        }
        gtk_widget_show_all(menu_);

        indicator_ =
            app_indicator_new(options_.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_title(indicator_, options_.title.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        if (auto it = items_.find(options_.secondary_activate_item); it != items_.end())
            app_indicator_set_secondary_activate_target(indicator_, it->second);
        if (!options_.icon_png.empty()) VORN_TRY(set_icon_png(options_.icon_png));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }

    Status set_label(const std::string& item_id, const std::string& label) override {
        auto it = items_.find(item_id);
        if (it == items_.end()) return CoreError::message("the tray has no item " + item_id);
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), label.c_str());
        return {};
    }

    // Writes the new file, points the indicator at it and only then deletes the previous one, so
    // the icon in use has its file throughout. If the folder or file cannot be written, the old
    // icon stays. Needs indicator_, so build() calls it after creating that.
    Status set_icon_png(std::span<const unsigned char> png) override {
        fs::path dir = icon_folder();
        VORN_TRY(core::create_dirs(dir));
        ::chmod(dir.c_str(), 0700);
        static std::atomic<unsigned> counter{0};
        // The pid keeps processes apart and the counter, shared by all trays of this process,
        // keeps images apart: id "tray", pid 4321 and the second image give tray-4321-2. The
        // indicator gets this name without ".png" and finds it through the theme path.
        std::string name =
            options_.id + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        fs::path file = dir / (name + ".png");
        VORN_TRY(core::write_file(
            file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
        app_indicator_set_icon_theme_path(indicator_, dir.c_str());
        app_indicator_set_icon_full(indicator_, name.c_str(), options_.title.c_str());
        if (!icon_file_.empty()) {
            std::error_code ec;
            fs::remove(icon_file_, ec);
        }
        icon_file_ = file;
        return {};
    }

    // Walks the options rather than items_, so the ids come in menu order and not sorted.
    std::vector<std::string> item_ids() const override {
        std::vector<std::string> out;
        for (const auto& item : options_.items) out.push_back(item.id);
        return out;
    }

    std::string icon_file() const { return icon_file_.string(); }

  private:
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
};

}  // namespace

core::Result<Tray*> App::create_tray(TrayOptions options) {
    if (!impl_->started) return CoreError::message("the shell is not running");
    if (impl_->tray) return CoreError::message("the tray exists already");
    // The tray is stored only after build() succeeds; after a failure impl_->tray is still empty
    // and create_tray can be called again. The returned pointer is borrowed, as the Impl keeps
    // ownership.
    auto tray = std::make_unique<IndicatorTray>(std::move(options));
    VORN_TRY(tray->build());
    impl_->tray = std::move(tray);
    return impl_->tray.get();
}

}  // namespace vorn::shell
