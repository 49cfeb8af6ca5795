// Windows and their web views: one user content manager per window, so every page call knows
// its window; navigation kept on the app's own origin.

#include <string_view>

#include "app_impl.h"
#include "bridge.h"
#include "page_transport.h"

namespace vorn::shell {

using core::CoreError;
using core::Status;

namespace gtk {

namespace {

// Without a '#', find gives npos and substr returns the whole URI.
std::string without_fragment(std::string_view uri) {
    return std::string(uri.substr(0, uri.find('#')));
}

// Returning TRUE tells WebKit that the decision was made here; FALSE leaves it to the default
// handling, as for response decisions. Requests for a new window are refused outright.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& w = *static_cast<WindowState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;

    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view uri = target ? target : "";
    // The permission is good for one navigation: it is read and cleared before the origin check,
    // so a navigation within the app uses it up too.
    bool foreign_allowed = w.allow_foreign_once;
    w.allow_foreign_once = false;
    if (!is_app_uri(uri) && !foreign_allowed) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // A new document is coming: it gets a page script with the next load count. A jump to a
    // fragment of the same page keeps its document and its count.
    const gchar* current = webkit_web_view_get_uri(view);
    bool same_document =
        current &&
        webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_RELOAD &&
        uri.find('#') != std::string_view::npos &&
        without_fragment(uri) == without_fragment(current);
    // Must come before the decision is used, because the script is injected at document start and
    // has to be in the content manager by then.
    if (!same_document) w.impl->install_page_script(w);
    webkit_policy_decision_use(decision);
    return TRUE;
}

// A null result tells WebKit that no view is made, so window.open yields no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// At commit the view's URI is already the new document's. The outbox moves to the load count that
// install_page_script gave this document, so the two agree on which document is being addressed.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& w = *static_cast<WindowState*>(data);
    const gchar* uri = webkit_web_view_get_uri(view);
    w.app_origin = uri && is_app_uri(uri);
    w.outbox->set_load(w.installed_load);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto& w = *static_cast<WindowState*>(data);
    w.impl->on_script_message(w, value, reply);
    return TRUE;
}

// TRUE keeps the window open, FALSE lets GTK go on to destroy it, which leads to on_destroy.
// During shutdown the handler is not asked, so it cannot hold the program open.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<WindowState*>(data);
    App::Impl& impl = *w.impl;
    if (impl.shutting_down || !impl.window_event) return FALSE;
    bool prevented = false;
    impl.window_event(*impl.self,
                      WindowEvent(WindowEventKind::CloseRequested, w.label, &prevented));
    return prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& w = *static_cast<WindowState*>(data);
    App::Impl& impl = *w.impl;
    // A copy, because the label is still needed for the Destroyed event after the state has left
    // the map.
    std::string label = w.label;
    w.outbox->close();
    {
        std::lock_guard lock(impl.outboxes_mutex);
        impl.outboxes.erase(label);
    }
    // A source id of zero means none is pending.
    if (w.drop_timeout) g_source_remove(w.drop_timeout);
    if (w.leave_idle) g_source_remove(w.leave_idle);
    // The view outlives this handler by a little; nothing of it may reach the freed state.
    g_signal_handlers_disconnect_by_data(w.view, &w);
    g_signal_handlers_disconnect_by_data(w.ucm, &w);
    g_signal_handlers_disconnect_by_data(w.window, &w);
    // Taking the node out before the event means that a handler looking for this label finds it
    // gone, while w stays valid until the node is dropped at the end.
    auto node = impl.windows.extract(label);  // freed at the end of this handler
    if (!impl.shutting_down && impl.window_event)
        impl.window_event(*impl.self, WindowEvent(WindowEventKind::Destroyed, label, nullptr));
    // Gives back the reference create_window got from webkit_user_content_manager_new.
    if (node.mapped() && node.mapped()->ucm) g_object_unref(node.mapped()->ucm);
}

}  // namespace
}  // namespace gtk

// Replaces the window's page script with one carrying the next load count: after count 4 the new
// script is made with 5, and on_load_changed passes 5 to the outbox once that document commits.
void App::Impl::install_page_script(WindowState& w) {
    ++w.installed_load;
    std::string source = gtk::page_script(w.label, w.installed_load);
    const std::string pages = std::string(app_origin()) + "/*";
    const gchar* allow[] = {pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    // Old scripts are removed first, or a document would run one for each earlier load as well.
    webkit_user_content_manager_remove_all_scripts(w.ucm);
    webkit_user_content_manager_add_script(w.ucm, script);
    webkit_user_script_unref(script);
}

// Checks the label before creating anything, so a refused call leaves no trace. The signal
// handlers are connected before the first load starts, because that load already depends on them.
Status App::Impl::create_window(const WindowOptions& o) {
    if (o.label.empty()) return CoreError::message("a window needs a label");
    if (windows.count(o.label))
        return CoreError::message("a window labelled " + o.label + " exists already");

    // The state lives on the heap: handlers and callbacks keep &w, which stays valid when the
    // unique_ptr moves into windows below.
    auto state = std::make_unique<WindowState>();
    WindowState& w = *state;
    w.impl = this;
    w.label = o.label;

    w.window = gtk_application_window_new(gtk_app);
    gtk_window_set_title(GTK_WINDOW(w.window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), o.width, o.height);
    gtk_window_set_resizable(GTK_WINDOW(w.window), o.resizable);
    // One positive minimum is enough to set the hint; the other is then passed on as it is.
    if (o.min_width > 0 || o.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = o.min_width;
        hints.min_height = o.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // The window is moved only when both coordinates are given; one alone is ignored.
    if (o.x && o.y) gtk_window_move(GTK_WINDOW(w.window), *o.x, *o.y);

    w.ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(w.ucm, "vorn", nullptr);
    // The detail after "::" must match the name registered on the line above, or page messages do
    // not arrive here.
    g_signal_connect(w.ucm, "script-message-with-reply-received::vorn",
                     G_CALLBACK(gtk::on_script_message), &w);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A WebDriver session may only take a view made for it; it gets the main window's.
    const gboolean automated = automation && w.label == "main";
    // Driven through WebDriver, a view painted on the CPU never finishes its first load here:
    // the view a test drives from outside keeps the engine's compositing.
    if (!o.gpu_compositing && !automated)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The context, the content manager and the automation flag are construct-only properties, so
    // they have to be passed at creation.
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                          "user-content-manager", w.ucm, "settings", settings,
                                          "is-controlled-by-automation", automated, nullptr));
    g_object_unref(settings);
    // The callback holds the bare view pointer without a reference; on_destroy closes the outbox
    // when the window goes.
    w.outbox = std::make_shared<Outbox>(ui, [view = w.view](std::uint64_t load, Batch batch) {
        deliver(view, load, std::move(batch));
    });
    w.drag = std::make_unique<gtk::DragTracker>(
        [&w](const std::string& type, const std::vector<std::string>& paths) {
            w.outbox->emit("vorn://drag-" + type, Json{{"type", type}, {"paths", paths}});
        });

    g_signal_connect(w.view, "decide-policy", G_CALLBACK(gtk::on_decide_policy), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(gtk::on_create), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(gtk::on_load_changed), &w);
    connect_drag_signals(w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(gtk::on_delete_event), &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(gtk::on_destroy), &w);

    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));

    {
        // The outboxes map is changed under its mutex here and in on_destroy; the windows map is
        // not covered by that lock.
        std::lock_guard lock(outboxes_mutex);
        outboxes[w.label] = w.outbox;
    }
    windows[w.label] = std::move(state);

    std::string page = o.page;
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    std::string uri = std::string(app_origin()) + "/" + page;
    webkit_web_view_load_uri(w.view, uri.c_str());
    if (o.visible) gtk_widget_show(w.window);
    return {};
}

// Collects the widgets first: gtk_widget_destroy runs on_destroy, which takes the entry out of
// windows and would invalidate a loop over the map itself.
void App::Impl::destroy_all_windows() {
    std::vector<GtkWidget*> all;
    for (const auto& [label, w] : windows) all.push_back(w->window);
    for (GtkWidget* win : all) gtk_widget_destroy(win);
}

}  // namespace vorn::shell
