/* minimal_webview [--hidden] [--sandbox]
 * The reference for bench/app: the smallest WebKitGTK window, 520 x 680, with a page whose
 * script paints it the colour the app's page takes once loaded. With --hidden the window is
 * never shown (the page still loads), as the app idles in the tray; with --sandbox its web
 * process runs in WebKit's sandbox, as the app's do. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* page =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%}body{background:#f4f7f6}"
    "body.ready{background:#1d7a6c}p{margin:0}</style></head><body><p>minimal</p>"
    "<script>document.body.classList.add('ready')</script></body></html>";

int main(int argc, char** argv) {
    gboolean hidden = FALSE, sandbox = FALSE;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--hidden") == 0) hidden = TRUE;
        if (strcmp(argv[i], "--sandbox") == 0) sandbox = TRUE;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal");
    gtk_window_set_default_size(GTK_WINDOW(window), 520, 680);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    /* The sandbox is the context's, set before its first view is made. */
    WebKitWebContext* context = webkit_web_context_new();
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
    g_object_unref(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    if (hidden)
        gtk_widget_show(view);
    else
        gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
