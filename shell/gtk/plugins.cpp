// The native halves of the plug-ins (plugins.h): notifications (libnotify), the folder dialog
// and the URL opener, which the plug-in bodies and the app call directly.

#include <libnotify/notify.h>

#include "app_impl.h"
#include "child_env.h"
#include "opener.h"

namespace vorn::shell {

using core::CoreError;
using core::Status;

// The name given to libnotify is the product name, or the app id if that is empty. A library that
// is already initialised counts as ready and is not initialised again.
void App::Impl::init_notifications() {
    std::lock_guard lock(notify_mutex);
    const std::string& name = config.product_name.empty() ? config.app_id : config.product_name;
    notify_ready = notify_is_initted() || notify_init(name.c_str());
}

// The lock is held until the server has answered, so notifications sent from several threads go
// out one after another.
Status App::Impl::notify(const Notification& n) {
    std::lock_guard lock(notify_mutex);
    if (!notify_ready) return CoreError::message("desktop notifications are not available");
    bool markup = false;
    // Asked anew for each notification, since the server can change while the app runs. Without a
    // server the list is empty, markup stays false, and the failure is reported by the show call
    // below.
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c; c = c->next)
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);

    // A server without body-markup would show the escapes literally, so it gets the body as it is.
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

// The address is checked before anything else, so a refused one never reaches the desktop's
// launcher.
Status App::Impl::open_url_on_ui(const std::string& url) {
    if (!is_web_address(url)) return CoreError::message(not_web_address_text(url));
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    // The browser must not inherit what an AppImage put into our environment.
    for (const auto& [name, value] : core::child_environment()) {
        // A name with a value is set for the launched program and a name without one is removed.
        // Only the launch context changes, not the environment of this process.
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

// Keeps the caller's callback alive while the dialog is open; on_folder_response frees it.
struct FolderPick {
    std::function<void(std::optional<std::string>)> done;
};

// Any response but accept answers with no folder. The file name has to be read before the dialog
// is released, and the callback comes last, when the dialog is already let go.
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

// Returns at once; the answer comes through `done` when the user responds. An unknown parent label
// is no error: the dialog then opens without a parent. The reference created here is released by
// on_folder_response.
void App::pick_folder(const std::string& parent_label, const std::string& title,
                      std::function<void(std::optional<std::string>)> done) {
    WindowState* parent = impl_->find(parent_label);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response),
                     new FolderPick{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vorn::shell
