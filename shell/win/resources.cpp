// The pages, from the compressed asset table: every request under the app's origin is answered
// here, a miss with 404. None may go further: *.localhost is this machine, and any program
// listening on its port 80 would otherwise serve the app's origin.

#include <shlwapi.h>

#include <cstdio>

#include "app_impl.h"
#include "assets.h"
#include "bridge.h"
#include "page_transport.h"
#include "runtime_text.h"
#include "wide_text.h"

namespace vorn::shell {

using win::ComPtr;

std::string_view app_origin() {
    return win::page_origin;
}

namespace win {

namespace {

struct PageAnswer {
    int status = 404;
    std::string headers;
    std::string body;
};

PageAnswer answer_request(const AppConfig& config, const std::string& uri) {
    PageAnswer answer;
    const AssetTable* table = config.assets;
    if (!table || !is_app_uri(uri)) return answer;
    auto key = resolve_asset_key(*table, uri, app_origin());
    if (!key) return answer;
    auto content = decompress_asset(*find_asset(*table, *key));
    if (!content) {
        std::fprintf(stderr, "vorn: %s\n", content.error().text().c_str());
        std::fflush(stderr);
        return answer;
    }
    answer.status = 200;
    answer.body = std::move(*content);
    answer.headers = "Content-Type: " + content_type_for(*key) +
                     "\r\nAccess-Control-Allow-Origin: " + std::string(app_origin());
    if (key->ends_with(".html")) {
        const std::string policy = page_policy(config.csp, *table, *key);
        if (!policy.empty()) answer.headers += "\r\nContent-Security-Policy: " + policy;
    }
    return answer;
}

std::string request_uri(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return "";
    return runtime_text(request.Get(), &ICoreWebView2WebResourceRequest::get_Uri).value_or("");
}

}  // namespace

}  // namespace win

void App::Impl::serve_pages(const std::shared_ptr<WindowState>& w) {
    const std::wstring filter = core::wide_from_utf8(std::string(app_origin()) + "/*");
    w->view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // Whatever else a page asks of the web is answered here too, with 404: the pages load
    // nothing from elsewhere, so the view never reaches the network, this machine's included.
    for (const wchar_t* other : {L"http://*", L"https://*"})
        w->view->AddWebResourceRequestedFilter(other, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    std::weak_ptr<WindowState> weak = w;
    auto handler = win::callback<ICoreWebView2WebResourceRequestedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            auto state = weak.lock();
            if (!state || !state->environment) return S_OK;
            const win::PageAnswer answer =
                win::answer_request(state->impl->config, win::request_uri(args));
            ComPtr<IStream> body;
            if (answer.status == 200)
                body =
                    win::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                 static_cast<UINT>(answer.body.size())));
            const std::wstring headers = core::wide_from_utf8(answer.headers);
            ComPtr<ICoreWebView2WebResourceResponse> response;
            HRESULT hr = state->environment->CreateWebResourceResponse(
                body.Get(), answer.status, answer.status == 200 ? L"OK" : L"Not Found",
                headers.c_str(), &response);
            if (SUCCEEDED(hr)) hr = args->put_Response(response.Get());
            return hr;
        });
    EventRegistrationToken token;
    w->view->add_WebResourceRequested(handler.Get(), &token);
}

}  // namespace vorn::shell
