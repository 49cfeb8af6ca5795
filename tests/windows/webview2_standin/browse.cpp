// The app itself, started by a test, has no test inside it to drive its views. With
// VORN_WEBVIEW2_STANDIN_BROWSE set, the stand-in loads what the shell navigates to as the
// runtime would: the document, then each script and stylesheet the document names, then each
// URI the variable lists (space-separated, as a page's fetch would ask). Every answer is logged,
// and so traced, as "WebResourceResponse <context> <uri> <status> <body bytes> <Content-Type>",
// or "WebResourceResponse <context> <uri> none" when no filter matched.

#include <cctype>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "web_view.h"

namespace vorn::test::webview2 {
namespace {

using Resource = std::pair<std::string, int>;  // its URI and COREWEBVIEW2_WEB_RESOURCE_CONTEXT

const char* context_word(int context) {
    switch (context) {
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT:
            return "document";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET:
            return "stylesheet";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT:
            return "script";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH:
            return "fetch";
        default:
            return "other";
    }
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string answer_entry(int context, const std::string& uri,
                         const std::optional<Response>& answer) {
    std::string entry = std::string("WebResourceResponse ") + context_word(context) + " " + uri;
    if (!answer) return entry + " none";
    std::string type;
    for (const auto& [name, value] : answer->headers) {
        if (lower(name) == "content-type") type = value;
    }
    return entry + " " + std::to_string(answer->status) + " " +
           std::to_string(answer->body.size()) + " " + type;
}

// `reference` as the document at `base` resolves it: absolute, from the origin's root, or
// beside the document.
std::string resolve(const std::string& base, const std::string& reference) {
    if (reference.find("://") != std::string::npos) return reference;
    const std::size_t scheme = base.find("://");
    const std::size_t root = scheme == std::string::npos ? 0 : base.find('/', scheme + 3);
    if (!reference.empty() && reference.front() == '/')
        return base.substr(0, root == std::string::npos ? base.size() : root) + reference;
    const std::size_t folder = base.find_last_of('/');
    return base.substr(0, folder == std::string::npos ? base.size() : folder + 1) + reference;
}

// The scripts and stylesheets an HTML document names, in document order by kind.
std::vector<Resource> named_resources(const std::string& uri, const std::string& html) {
    static const std::regex script(R"re(<script\b[^>]*\bsrc="([^"]+)")re", std::regex::icase);
    static const std::regex link(R"re(<link\b[^>]*>)re", std::regex::icase);
    static const std::regex stylesheet(R"re(\brel="stylesheet")re", std::regex::icase);
    static const std::regex href(R"re(\bhref="([^"]+)")re", std::regex::icase);
    std::vector<Resource> out;
    for (std::sregex_iterator m(html.begin(), html.end(), script), end; m != end; ++m)
        out.emplace_back(resolve(uri, (*m)[1]), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
    for (std::sregex_iterator m(html.begin(), html.end(), link), end; m != end; ++m) {
        const std::string tag = m->str();
        std::smatch target;
        if (std::regex_search(tag, stylesheet) && std::regex_search(tag, target, href))
            out.emplace_back(resolve(uri, target[1]), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET);
    }
    return out;
}

std::vector<std::string> listed_uris() {
    const wchar_t* listed = ::_wgetenv(L"VORN_WEBVIEW2_STANDIN_BROWSE");
    std::vector<std::string> out;
    std::istringstream words(listed ? utf8(listed) : std::string());
    for (std::string word; words >> word;) out.push_back(word);
    return out;
}

}  // namespace

bool WebView::browsing() {
    static const bool on = ::_wgetenv(L"VORN_WEBVIEW2_STANDIN_BROWSE") != nullptr;
    return on;
}

void WebView::browse(const std::string& uri) {
    if (closed_ || !start_navigation(uri)) return;
    ComPtr<WebView> self(this);
    request_resource(
        uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
        [self, uri](std::optional<Response> answer) {
            self->log(answer_entry(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, uri, answer));
            self->commit_navigation(uri);
            self->complete_navigation();
            std::vector<Resource> next = named_resources(uri, answer ? answer->body : "");
            for (std::string& listed : listed_uris())
                next.emplace_back(std::move(listed), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
            for (const auto& [resource, context] : next) {
                if (self->closed()) return;
                self->request_resource(resource, context,
                                       [self, resource, context](std::optional<Response> sub) {
                                           self->log(answer_entry(context, resource, sub));
                                       });
            }
        });
}

}  // namespace vorn::test::webview2
