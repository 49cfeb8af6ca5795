// The app's own scheme: every page request is answered from the compressed asset table, pages
// with the Content-Security-Policy header.

#include <libsoup/soup.h>

#include <cstdio>

#include "app_impl.h"
#include "assets.h"
#include "bridge.h"

namespace vorn::shell {

// The app's own scheme (gtk::app_scheme), which WebKit treats as secure.
std::string_view app_origin() {
    return "vorn://localhost";
}

namespace {

// Ends the request with an error. The code is G_IO_ERROR_NOT_FOUND whatever the cause, so only the
// text tells a missing table, an unknown page and a failed decompression apart. WebKit does not
// take ownership of the GError, so it is freed here.
void fail(WebKitURISchemeRequest* request, const std::string& text) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& impl = *static_cast<App::Impl*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const AssetTable* table = impl.config.assets;
    if (!table) return fail(request, "the app has no pages");

    auto key = resolve_asset_key(*table, uri ? uri : "", app_origin());
    // The key is optional: a URI that resolves to no asset ends here, and a null URI is looked up
    // as an empty one.
    if (!key) return fail(request, std::string("no page for ") + (uri ? uri : ""));
    const AssetEntry* entry = find_asset(*table, *key);
    auto content = decompress_asset(*entry);
    if (!content) {
        std::fprintf(stderr, "vorn: %s\n", content.error().text().c_str());
        return fail(request, content.error().text());
    }

    std::string bytes = std::move(*content);
    gsize size = bytes.size();
    // g_bytes_new_take frees its block with g_free, so it must be given a GLib allocation; the
    // std::string keeps its own buffer and cannot hand it over.
    GBytes* body = g_bytes_new_take(g_memdup2(bytes.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    // The stream holds its own reference to the bytes, and the response below holds one to the
    // stream, so the local references can go at once.
    g_bytes_unref(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    std::string type = content_type_for(*key);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(app_origin()).c_str());
    // The test looks at the resolved asset key, not at the URI that was asked for.
    if (key->ends_with(".html")) {
        std::string policy = page_policy(impl.config.csp, *table, *key);
        if (!policy.empty())
            soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    // The response takes ownership of the headers, which is why they are not unreferenced here as
    // the response is.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void App::Impl::register_scheme() {
    // The handler gets a bare pointer to this Impl and no destroy callback, so the Impl must live
    // as long as the context can still deliver requests.
    webkit_web_context_register_uri_scheme(web_context, gtk::app_scheme, on_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, gtk::app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, gtk::app_scheme);
}

}  // namespace vorn::shell
