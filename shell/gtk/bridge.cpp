// The bridge from pages to commands over WebKit: one script message per call, answered with
// the envelope through the message's reply; and the way back, batches handed over as function
// calls of the page interface.

#include "bridge.h"

#include "app_impl.h"

namespace vorn::shell {

namespace gtk {

namespace {

// The batch goes to the page as the arguments of a function call, not inside a script's
// source: the engine then copies the strings instead of compiling a megabyte of literals on
// the page's one thread, the thread the terminal's widget parses on.
constexpr const char* deliver_body = "const s = window.__vornShell; if (s) s.deliver(l, m, b);";

// A chunk as a GVariant string over the chunk's own memory: the UI thread neither copies nor
// checks the base64 that the sending thread wrote.
GVariant* chunk_variant(std::string chunk) {
    auto* owned = new std::string(std::move(chunk));
    return g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
        [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

// Holds the page's reply until the answer comes, from whichever thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void send_reply(PendingReply pending, const std::string& text) {
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
}

}  // namespace
}  // namespace gtk

void App::Impl::deliver(WebKitWebView* view, std::uint64_t load, Batch batch) {
    GVariantBuilder chunks;
    g_variant_builder_init(&chunks, G_VARIANT_TYPE_VARDICT);
    for (std::size_t i = 0; i < batch.chunks.size(); ++i)
        g_variant_builder_add(&chunks, "{sv}", std::to_string(i).c_str(),
                              gtk::chunk_variant(std::move(batch.chunks[i])));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "l", g_variant_new_double(static_cast<double>(load)));
    g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(batch.text.c_str()));
    g_variant_builder_add(&args, "{sv}", "b", g_variant_builder_end(&chunks));
    // The call only borrows its arguments: a floating tree handed over as it is would never be
    // freed, and with it every chunk of the batch.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view, gtk::deliver_body, -1, arguments, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
}

void App::Impl::on_script_message(WindowState& w, JSCValue* value,
                                  WebKitScriptMessageReply* reply) {
    gtk::PendingReply pending{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    auto refuse = [&pending](const std::string& text) {
        gtk::send_reply(pending, script_json(refusal(text)));
    };

    // Checked by the origin of the page the window shows, never by its label.
    if (!w.app_origin) return refuse("calls are only accepted from the app's own pages");
    if (!jsc_value_is_string(value)) return refuse("the call is not a JSON text");
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    auto posted = read_call(text);
    if (!posted) return refuse(posted.error().text());

    const std::uint64_t load = w.outbox->load();
    // Replies go through the UI queue, after the channel messages sent before.
    auto guard = std::make_shared<ReplyGuard>(posted->command, [pending,
                                                                queue = ui](const Json& envelope) {
        queue->post([pending, text = script_json(envelope)] { gtk::send_reply(pending, text); });
    });
    Call call = page_call(std::move(*posted), self, w.label,
                          std::make_shared<PageChannels>(w.outbox, load), std::move(guard));
    dispatch(call, config, commands, *pool);
}

}  // namespace vorn::shell
