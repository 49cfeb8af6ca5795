/*
 * Runs scripts in a window's page, tells whether that page is still loading, and loads HTML into
 * it under a chosen base address. Each function looks its window up by label first. A script's
 * result comes back later: evaluate_in_page sends the callback through WebKit in a heap-allocated
 * Evaluation, and on_evaluated takes it back to report JSON text or an error.
 */
#include "page_probe.h"

#include "app_impl.h"

namespace vorn::shell {

namespace {

struct Evaluation {
    std::function<void(core::Result<std::string>)> done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership back from the raw pointer, so the callback is freed on the error path as
    // well.
    std::unique_ptr<Evaluation> e(static_cast<Evaluation*>(data));
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &err);
    if (!value) {
        std::string text = err ? err->message : "the script failed";
        if (err) g_error_free(err);
        e->done(core::CoreError::message(text));
        return;
    }
    std::string json = "null";
    // Undefined has no JSON form, so a script that returns nothing is reported as "null".
    if (!jsc_value_is_undefined(value)) {
        gchar* text = jsc_value_to_json(value, 0);
        if (text) json = text;
        g_free(text);
    }
    g_object_unref(value);
    e->done(std::move(json));
}

}  // namespace

void evaluate_in_page(App& app, const std::string& label, const std::string& body,
                      std::function<void(core::Result<std::string>)> done) {
    WindowState* w = app.impl().find(label);
    if (!w) {
        // Here the callback runs before the function returns; otherwise it runs later, from the
        // main loop.
        done(core::CoreError::message("there is no window labelled " + label));
        return;
    }
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        on_evaluated, new Evaluation{std::move(done)});
}

bool page_loading(App& app, const std::string& label) {
    WindowState* w = app.impl().find(label);
    return w && webkit_web_view_is_loading(w->view);
}

void load_foreign_page(App& app, const std::string& label, const std::string& html,
                       const std::string& base_uri) {
    WindowState* w = app.impl().find(label);
    if (!w) return;
    w->allow_foreign_once = true;
    webkit_web_view_load_html(w->view, html.c_str(), base_uri.c_str());
}

}  // namespace vorn::shell
