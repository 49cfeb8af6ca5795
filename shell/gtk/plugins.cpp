// The plug-ins behind "plugin:<area>|<command>": events, notifications (libnotify), the
// folder dialog and the URL opener; and their native halves that the app calls directly.

#include <libnotify/notify.h>

#include <atomic>

#include "app_impl.h"
#include "args.h"
#include "child_env.h"
#include "opener.h"
#include "permissions.h"

namespace vorn::shell {

using core::CoreError;
using core::Status;

void App::Impl::init_notifications() {
    std::lock_guard lock(notify_mutex);
    const std::string& name = config.product_name.empty() ? config.app_id : config.product_name;
    notify_ready = notify_is_initted() || notify_init(name.c_str());
}

Status App::Impl::notify(const Notification& n) {
    std::lock_guard lock(notify_mutex);
    if (!notify_ready) return CoreError::message("desktop notifications are not available");
    bool markup = false;
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);

    std::string body = markup ? escape_body_markup(n.body) : n.body;
    NotifyNotification* note = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
    if (!config.app_id.empty())
        notify_notification_set_hint_string(note, "desktop-entry", config.app_id.c_str());
    if (n.sound) {
        // "Default" is the platform-neutral name; freedesktop servers know the event sound.
        const std::string sound = *n.sound == "Default" ? "message-new-instant" : *n.sound;
        notify_notification_set_hint_string(note, "sound-name", sound.c_str());
    }
    GError* err = nullptr;
    bool shown = notify_notification_show(note, &err);
    g_object_unref(note);
    if (shown) return {};
    std::string text = err ? err->message : "the notification could not be shown";
    if (err) g_error_free(err);
    return CoreError::message(text);
}

Status App::Impl::open_url_on_ui(const std::string& url) {
    if (!is_web_address(url)) return CoreError::message(not_web_address_text(url));
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    // The browser must not inherit what an AppImage put into our environment.
    for (const auto& [name, value] : core::child_environment()) {
        if (value)
            g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(context), name.c_str(),
                                        value->c_str());
        else
            g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(context), name.c_str());
    }
    GError* err = nullptr;
    bool launched =
        g_app_info_launch_default_for_uri(url.c_str(), G_APP_LAUNCH_CONTEXT(context), &err);
    g_object_unref(context);
    if (launched) return {};
    std::string text = err ? err->message : "cannot open " + url;
    if (err) g_error_free(err);
    return CoreError::message(text);
}

namespace {

struct FolderPick {
    std::function<void(std::optional<std::string>)> done;
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FolderPick> pick(static_cast<FolderPick*>(data));
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name) folder = name;
        g_free(name);
    }
    g_object_unref(dialog);
    if (pick->done) pick->done(std::move(folder));
}

}  // namespace

void App::pick_folder(const std::string& parent_label, const std::string& title,
                      std::function<void(std::optional<std::string>)> done) {
    gtk::WindowState* parent = impl_->find(parent_label);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response),
                     new FolderPick{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void App::Impl::plugin_call(const Call& call, const std::string& key,
                            const std::vector<const UrlScope*>& scopes) {
    Args args(call);
    auto fail = [&call](const CoreError& e) { call.reject(e.text()); };

    if (key == "plugin:event|listen") {
        // Listeners live in the page; the call is the permission check and hands out an id.
        static std::atomic<std::uint64_t> next_listener{1};
        auto event = args.get<std::string>("event");
        if (!event) return fail(event.error());
        return call.resolve(next_listener++);
    }
    if (key == "plugin:event|unlisten") return call.resolve(nullptr);

    if (key == "plugin:notification|is_permission_granted") return call.resolve(true);
    if (key == "plugin:notification|request_permission") return call.resolve("granted");
    if (key == "plugin:notification|notify") {
        auto options = args.get<Json>("options");
        if (!options) return fail(options.error());
        if (!options->is_object())
            return fail(args.invalid(
                "options", "invalid type: " + json_unexpected_text(*options) + ", expected a map"));
        Notification n;
        auto text = [&](const char* field) -> std::string {
            auto it = options->find(field);
            return it != options->end() && it->is_string() ? it->get<std::string>() : "";
        };
        n.title = text("title");
        n.body = text("body");
        if (auto it = options->find("sound"); it != options->end() && it->is_string())
            n.sound = it->get<std::string>();
        // The notification server may be slow; the UI thread does not wait for it.
        KeyedLane::Job job = answering(call, [this, n] { return notify(n); });
        page_notifications.submit(call.window(), std::move(job), [this](std::function<void()> fn) {
            return pool->submit(std::move(fn));
        });
        return;
    }

    if (key == "plugin:dialog|open") {
        auto options = args.get<std::optional<Json>>("options");
        if (!options) return fail(options.error());
        Json o = options->value_or(Json::object());
        if (!o.is_object())
            return fail(args.invalid(
                "options", "invalid type: " + json_unexpected_text(o) + ", expected a map"));
        auto flag = [&o](const char* field) {
            auto it = o.find(field);
            return it != o.end() && it->is_boolean() && it->get<bool>();
        };
        if (!flag("directory") || flag("multiple"))
            return call.reject("only the choice of one folder is supported");
        std::string title =
            o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : "";
        self->pick_folder(call.window(), title, [call](std::optional<std::string> folder) {
            if (folder)
                call.resolve(*folder);
            else
                call.resolve(nullptr);
        });
        return;
    }

    if (key == "plugin:opener|open_url") {
        auto url = args.get<std::string>("url");
        if (!url) return fail(url.error());
        if (!url_in_scopes(scopes, *url))
            return call.reject("opening " + *url + " is not allowed on window \"" + call.window() +
                               "\"");
        Status opened = open_url_on_ui(*url);
        if (opened) return call.resolve(nullptr);
        return call.reject(opened.error().text());
    }

    call.reject(command_not_found_text(key));
}

}  // namespace vorn::shell
