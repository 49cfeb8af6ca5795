// Files dragged onto a window reach its page with their full paths, taken from GTK's drag
// signals on the web view; the web view keeps handling the drag itself.

#include "app_impl.h"

namespace vorn::shell {

namespace {

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u && *u; ++u) {
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
        if (path) paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    return paths;
}

gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
    static_cast<WindowState*>(data)->drag->motion();
    return FALSE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    if (!w->drag->leave()) return;
    // A drop may follow at once; only a leave that stays a leave reaches the page.
    if (w->leave_idle) return;
    w->leave_idle = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
            auto* w = static_cast<WindowState*>(p);
            w->leave_idle = 0;
            w->drag->leave_settled();
            return G_SOURCE_REMOVE;
        },
        w, nullptr);
}

gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    w->drag->drop();
    if (w->drop_timeout) g_source_remove(w->drop_timeout);
    w->drop_timeout = g_timeout_add(
        500,
        [](gpointer p) -> gboolean {
            auto* w = static_cast<WindowState*>(p);
            w->drop_timeout = 0;
            w->drag->drop_settled();
            return G_SOURCE_REMOVE;
        },
        w);
    return FALSE;
}

void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
             gpointer data) {
    auto* w = static_cast<WindowState*>(data);
    if (w->drop_timeout) {
        g_source_remove(w->drop_timeout);
        w->drop_timeout = 0;
    }
    w->drag->data(dropped_paths(selection));
}

}  // namespace

void App::Impl::connect_drag_signals(WindowState& w) {
    g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_motion), &w);
    g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_leave), &w);
    g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drop), &w);
    g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_data), &w);
}

}  // namespace vorn::shell
