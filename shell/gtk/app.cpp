/*
 * Runs the GTK application from launch to exit and carries out the window operations on its
 * widgets. App::run registers the application id, then enters the loop; the command-line signal
 * starts the app on the first launch and, in that same process, receives the arguments of later
 * ones. Startup sets up the web context before the first window, then calls the setup hook. The
 * window methods act on a WindowState directly, so they belong on the UI thread, while open_url
 * gets there through run_on_ui.
 */
#include "app.h"

#include <cstdio>
#include <string>

#include "app_impl.h"
#include "plugins.h"

namespace vorn::shell {

using core::CoreError;
using core::Result;
using core::Status;

namespace {

// The strings are copied, so the array GLib hands over can be freed before returning.
std::vector<std::string> argv_of(GApplicationCommandLine* cmdline) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> out(argv, argv + argc);
    g_strfreev(argv);
    return out;
}

void load_default_icon(const std::vector<unsigned char>& png) {
    if (png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* err = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
        // The loader owns the pixbuf; GTK takes its own reference, so the icon outlives the unref
        // below.
        gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    } else {
        std::fprintf(stderr, "vorn: cannot load the window icon: %s\n",
                     err ? err->message : "unknown error");
        // A failed write skips the close in the condition, and a loader must be closed before its
        // last reference goes.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (err) g_error_free(err);
    g_object_unref(loader);
}

// The web processes parse whatever the server prints, so they run in WebKit's bubblewrap
// sandbox. Where bubblewrap cannot start (a container without user namespaces, or without the
// programs) WebKit would fail every web process, so the app goes without the sandbox there
// and says so. The try runs the same programs WebKit runs, with the namespaces it asks for.
bool sandbox_can_start(std::string& why) {
    // The proxy is only looked up, since it needs a bus to do anything; bwrap is really run below,
    // because an installed bwrap can still be denied its namespaces.
    const char* proxy = "/usr/bin/xdg-dbus-proxy";
    if (!g_file_test(proxy, G_FILE_TEST_IS_EXECUTABLE)) {
        why = std::string(proxy) + " is missing";
        return false;
    }
    const gchar* argv[] = {"/usr/bin/bwrap",
                           "--ro-bind",
                           "/",
                           "/",
                           "--proc",
                           "/proc",
                           "--dev",
                           "/dev",
                           "--unshare-pid",
                           "--unshare-ipc",
                           "--unshare-uts",
                           "--die-with-parent",
                           "--",
                           "/bin/true",
                           nullptr};
    gchar* err_text = nullptr;
    gint status = 0;
    GError* err = nullptr;
    // Blocks until the trial ends. Stdout is dropped and stderr kept, as bwrap's own message is
    // the best reason to report.
    bool ok = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                           nullptr, nullptr, nullptr, &err_text, &status, &err);
    // A false result means the program could not be started at all; one that started and then
    // failed shows only in its wait status.
    if (!ok) {
        why = err->message;
        g_error_free(err);
    } else if (!g_spawn_check_wait_status(status, nullptr)) {
        ok = false;
        // g_strstrip trims in place and returns the same buffer, which is copied into why before
        // it is freed.
        why = err_text && *err_text ? g_strstrip(err_text) : "bwrap failed";
    }
    g_free(err_text);
    return ok;
}

void enable_sandbox(WebKitWebContext* context) {
    std::string why;
    if (sandbox_can_start(why)) {
        // WebKit takes this setting only before the context has started a web process, so it comes
        // before the first window.
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        return;
    }
    std::fprintf(stderr,
                 "vorn: the pages run without WebKit's sandbox: bubblewrap cannot start "
                 "here (%s)\n",
                 why.c_str());
    std::fflush(stderr);
}

// The first launch: the loop runs, the main window is made and the app's setup hook runs.
void start_primary(App::Impl& impl) {
    impl.started = true;
    // The hold keeps the loop alive with no window open; g_application_quit ends it all the same.
    g_application_hold(G_APPLICATION(impl.gtk_app));
    load_default_icon(impl.config.default_icon_png);
    impl.web_context = webkit_web_context_new();
    enable_sandbox(impl.web_context);
    impl.allow_automation_if_asked();
    impl.register_scheme();
    impl.init_notifications();

    // A copy, so that filling in the label leaves the configuration as it was given. The fallback
    // "main" is the label a second launch looks for.
    WindowOptions main = impl.config.main_window;
    if (main.label.empty()) main.label = "main";
    // The setup hook runs only once the window exists, and a failure of either one takes the same
    // way out: a line on stderr, exit code 1 and the end of the loop.
    Status made = impl.create_window(main);
    if (made && impl.setup) made = impl.setup(*impl.self);
    if (!made) {
        report_start_failure("vorn: setup failed: " + made.error().text());
        impl.exit_code = 1;
        g_application_quit(G_APPLICATION(impl.gtk_app));
    }
}

// GLib calls this in the primary process for its own launch and for each later one. What it
// returns for a later launch becomes that process's exit status.
int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto& impl = *static_cast<App::Impl*>(data);
    if (!g_application_command_line_get_is_remote(cmdline)) {
        if (!impl.started) {
            impl.args = argv_of(cmdline);
            start_primary(impl);
        }
        return 0;
    }
    std::vector<std::string> args = argv_of(cmdline);
    // Borrowed from cmdline, and null when the launching process sent no directory.
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    if (impl.second_instance) {
        impl.second_instance(*impl.self, args, cwd ? cwd : "");
    } else if (impl.find("main")) {
        (void)impl.self->focus_window("main");
    }
    return 0;
}

}  // namespace

void report_start_failure(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

AppState& app_state(App::Impl& impl) {
    return impl;
}

// The pointer is borrowed from the map and is good only while the window stays in it; an unknown
// label gives null.
WindowState* App::Impl::find(const std::string& label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

App::App(AppConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->config = std::move(config);
    add_plugin_commands(impl_->commands);
}

// Repeats the closing steps of run, for an App whose run returned early or was never called.
// Windows go before the web context, whose views they hold.
App::~App() {
    impl_->ui->close();
    impl_->shutting_down = true;
    impl_->destroy_all_windows();
    impl_->tray.reset();
    if (impl_->web_context) g_object_unref(impl_->web_context);
    if (impl_->gtk_app) g_object_unref(impl_->gtk_app);
}

Result<int> App::run(int argc, char** argv) {
    Impl& impl = *impl_;
    // gtk_app is not cleared when the loop ends, so one App runs at most once; a call that failed
    // before creating it may be repeated.
    if (impl.gtk_app) return CoreError::message("the shell runs already");
    impl.ui_thread = std::this_thread::get_id();
    if (!impl.config.program_name.empty()) g_set_prgname(impl.config.program_name.c_str());
    if (!gtk_init_check(&argc, &argv)) return CoreError::message("cannot open the display");
    if (!g_application_id_is_valid(impl.config.app_id.c_str()))
        return CoreError::message("the application id \"" + impl.config.app_id + "\" is not valid");

    impl.gtk_app =
        gtk_application_new(impl.config.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(impl.gtk_app, "command-line", G_CALLBACK(on_command_line), &impl);
    GError* err = nullptr;
    // Registering by hand, before the loop, is what settles whether another process already owns
    // the id; until then the remote question has no answer.
    if (!g_application_register(G_APPLICATION(impl.gtk_app), nullptr, &err)) {
        std::string text = err ? err->message : "cannot register the application";
        if (err) g_error_free(err);
        return CoreError::message(text);
    }
    // A later launch hands its arguments to the running app and ends.
    bool remote = g_application_get_is_remote(G_APPLICATION(impl.gtk_app));
    int status = g_application_run(G_APPLICATION(impl.gtk_app), argc, argv);
    // A later launch made no windows here, so it has nothing to close and passes on the status the
    // running app returned.
    if (remote) return status;

    // The loop has ended: close the pages and the tray before the caller ends the process.
    impl.shutting_down = true;
    impl.ui->close();
    impl.destroy_all_windows();
    impl.tray.reset();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    // The loop's own status is dropped: exit_code carries the result, 1 after a failed setup.
    return impl.exit_code;
}

void App::Impl::quit() {
    if (gtk_app) g_application_quit(G_APPLICATION(gtk_app));
}

// Labels come in the map's sorted order, not in order of creation.
std::vector<std::string> App::Impl::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
}

void App::Impl::show_window(WindowState& w) {
    gtk_widget_show(w.window);
}

void App::Impl::hide_window(WindowState& w) {
    gtk_widget_hide(w.window);
}

void App::Impl::focus_window(WindowState& w) {
    // A hidden window has to be shown, and a minimised one restored, before it can be presented.
    gtk_widget_show(w.window);
    gtk_window_deiconify(GTK_WINDOW(w.window));
    gtk_window_present(GTK_WINDOW(w.window));
}

// Tells shown from hidden only; a minimised window still counts as visible.
bool App::Impl::window_visible(const WindowState& w) const {
    return gtk_widget_get_visible(w.window);
}

void App::Impl::close_window(WindowState& w) {
    // Acts like the close button: the delete-event handlers run first and may keep the window
    // open.
    gtk_window_close(GTK_WINDOW(w.window));
}

Size App::Impl::window_inner_size(const WindowState& w) const {
    Size s;
    gtk_window_get_size(GTK_WINDOW(w.window), &s.width, &s.height);
    return s;
}

Status App::Impl::resize_window(WindowState& w, Size size) {
    // Only a request to the window manager, so success here does not mean the size has changed
    // yet.
    gtk_window_resize(GTK_WINDOW(w.window), size.width, size.height);
    return {};
}

Position App::Impl::window_position(const WindowState& w) const {
    Position p;
    gtk_window_get_position(GTK_WINDOW(w.window), &p.x, &p.y);
    return p;
}

Status App::Impl::move_window(WindowState& w, Position position) {
    gtk_window_move(GTK_WINDOW(w.window), position.x, position.y);
    return {};
}

double App::Impl::window_scale(const WindowState& w) const {
    // GTK 3 scales by whole numbers only.
    return static_cast<double>(gtk_widget_get_scale_factor(w.window));
}

Status App::open_url(const std::string& url) {
    // Starts out as the not-running error, which is what the caller gets if the closure has not
    // run. Shared ownership keeps the slot alive for a closure that outlasts this call.
    auto result = std::make_shared<Status>(not_running());
    run_on_ui([this, result, url] { *result = impl_->open_url_on_ui(url); });
    return *result;
}

Status App::notify(const Notification& notification) {
    return impl_->notify(notification);
}

// Null while there is no tray; the App keeps ownership.
Tray* App::tray() const {
    return impl_->tray.get();
}

}  // namespace vorn::shell
