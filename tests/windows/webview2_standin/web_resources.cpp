/*
 * Holds the request, response and header objects passed between the page's loads and the shell,
 * plus the text, stream and filter helpers they need. Text is kept as UTF-8 and converted where a
 * COM method takes or returns it. Both header interfaces delegate to a `Headers` list that keeps
 * order and duplicates, and iterators walk their own copy, so later changes to the headers do not
 * reach them. A response stores its stream unread; `receive` then reads it from where it stands
 * and gives it up.
 */
#include "web_resources.h"

#include <algorithm>

#include "runtime.h"

namespace vorn::test::webview2 {
namespace {

// Header names compare without regard to ASCII case, as HTTP has them.
bool same_name(const std::string& a, const std::string& b) {
    // The four-iterator form of `std::equal` also compares lengths, so "Content" does not match
    // "Content-Type".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // The search from the end cannot fail, since a character to keep was found above. For " a
    // b\t", first is 1 and last is 3, so 3 characters are kept: "a b".
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// E_BOUNDS, which mingw-w64's headers lack.
constexpr HRESULT past_the_end = static_cast<HRESULT>(0x8000000BL);

// Hands the reference held by `object` to the caller, who must release it. With a null `out` the
// reference stays in the by-value parameter and is dropped on return.
template <class T>
HRESULT give(ComPtr<T> object, T** out) {
    if (out == nullptr) return E_POINTER;
    *out = object.Detach();
    return S_OK;
}

}  // namespace

HeaderList parse_header_text(const std::string& text) {
    HeaderList headers;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line needs no line break: `end` becomes the text size, and `start` then passes
        // it and ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        }
        start = end + 1;
    }
    return headers;
}

// A null stream counts as empty content. If a read fails, `bytes` keeps what earlier reads
// delivered.
HRESULT read_stream(IStream* stream, std::string* bytes) {
    bytes->clear();
    if (stream == nullptr) return S_OK;
    char buffer[64 * 1024];
    for (;;) {
        ULONG got = 0;
        const HRESULT result = stream->Read(buffer, sizeof buffer, &got);
        if (FAILED(result)) return result;
        // The end is recognised by a read of zero bytes, not by the result code: S_FALSE is a
        // success code, so the bytes of a short read are still appended.
        if (got == 0) return S_OK;
        bytes->append(buffer, got);
    }
}

// Matches greedily, remembering just the latest `*` and where its run ends. For "*b" against
// "abb", the star first takes nothing, then "a"; "b" matches but one character is left, so the
// star widens to "ab" and the final "b" matches.
bool wildcard_match(const std::string& pattern, const std::string& uri) {
    std::size_t p = 0, u = 0;
    std::size_t star = std::string::npos, resume = 0;
    while (u < uri.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == uri[u])) {
            ++p;
            ++u;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = u;
        } else if (star != std::string::npos) {
            // Let the last `*` take one more character and try the rest again.
            p = star + 1;
            u = ++resume;
        } else {
            // With no earlier `*` to widen, a mismatch is final.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over after trailing stars means the URI ended too soon: "a?" fails on "a".
    return p == pattern.size();
}

HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
    if (name == nullptr || value == nullptr) return E_POINTER;
    if (at_ >= headers_.size()) return past_the_end;
    const HRESULT result = give_string(headers_[at_].first, name);
    if (FAILED(result)) return result;
    return give_string(headers_[at_].second, value);
}

HRESULT HeaderIterator::get_HasCurrentHeader(BOOL* has_current) {
    return give_bool(at_ < headers_.size(), has_current);
}

// The position stops at the end of the list, so further calls keep reporting FALSE. With two
// headers, the first call gives TRUE and the second FALSE.
HRESULT HeaderIterator::MoveNext(BOOL* has_next) {
    if (at_ < headers_.size()) ++at_;
    return give_bool(at_ < headers_.size(), has_next);
}

// The first header of that name wins; `get_all` is the way to reach repeated ones. A miss sets the
// output to null and returns an error.
HRESULT Headers::get(LPCWSTR name, LPWSTR* value) const {
    if (value == nullptr) return E_POINTER;
    const std::string wanted = utf8(name);
    for (const auto& [header, text] : list) {
        if (same_name(header, wanted)) return give_string(text, value);
    }
    *value = nullptr;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Unlike `get`, a name that is not present is no error here: the caller receives an iterator with
// nothing in it.
HRESULT Headers::get_all(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) const {
    const std::string wanted = utf8(name);
    HeaderList matching;
    std::copy_if(list.begin(), list.end(), std::back_inserter(matching),
                 [&](const auto& header) { return same_name(header.first, wanted); });
    return give<ICoreWebView2HttpHeadersCollectionIterator>(make<HeaderIterator>(matching), out);
}

HRESULT Headers::contains(LPCWSTR name, BOOL* value) const {
    const std::string wanted = utf8(name);
    return give_bool(
        std::any_of(list.begin(), list.end(),
                    [&](const auto& header) { return same_name(header.first, wanted); }),
        value);
}

HRESULT Headers::iterator(ICoreWebView2HttpHeadersCollectionIterator** out) const {
    return give<ICoreWebView2HttpHeadersCollectionIterator>(make<HeaderIterator>(list), out);
}

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    return headers.get(name, value);
}
HRESULT RequestHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) {
    return headers.get_all(name, out);
}
HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* value) {
    return headers.contains(name, value);
}
// Every header of this name is replaced by a single one at the end of the list, spelled as in this
// call.
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
    RemoveHeader(name);
    headers.list.emplace_back(utf8(name), utf8(value));
    return S_OK;
}
// Removing a name that is not there also succeeds.
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
    const std::string wanted = utf8(name);
    std::erase_if(headers.list,
                  [&](const auto& header) { return same_name(header.first, wanted); });
    return S_OK;
}
HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) {
    return headers.iterator(out);
}

// Existing headers of the same name stay, so repeated ones such as Set-Cookie remain separate
// entries.
HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
    headers.list.emplace_back(utf8(name), utf8(value));
    return S_OK;
}
HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* value) {
    return headers.contains(name, value);
}
HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    return headers.get(name, value);
}
HRESULT ResponseHeaders::GetHeaders(LPCWSTR name,
                                    ICoreWebView2HttpHeadersCollectionIterator** out) {
    return headers.get_all(name, out);
}
HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) {
    return headers.iterator(out);
}

WebResourceRequest::WebResourceRequest(std::string uri)
    : uri_(std::move(uri)), headers_(make<RequestHeaders>()) {}

HRESULT WebResourceRequest::get_Uri(LPWSTR* uri) {
    return give_string(uri_, uri);
}
HRESULT WebResourceRequest::get_Method(LPWSTR* method) {
    return give_string("GET", method);
}
// The caller shares the request's own header object, so changes made through it show in later
// reads.
HRESULT WebResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
    return give<ICoreWebView2HttpRequestHeaders>(headers_, headers);
}

WebResourceResponse::WebResourceResponse(ComPtr<IStream> content, int status, std::string reason,
                                         HeaderList headers)
    : content_(std::move(content)),
      status_(status),
      reason_(std::move(reason)),
      headers_(make<ResponseHeaders>()) {
    headers_->headers.list = std::move(headers);
}

// Status, reason and headers are taken as they stand now, including changes made after
// construction. `Detach` gives up the pointer without releasing it, so that the count returned by
// the explicit `Release` can be tested: 0 means no other holder. A second call finds no stream and
// returns an empty body.
Response WebResourceResponse::receive() {
    Response out{status_, reason_, headers_->headers.list, {}};
    if (!content_) return out;
    if (FAILED(read_stream(content_.Get(), &out.body)))
        Runtime::get().unexpected_call("IStream::Read of a response's content failed");
    // The shell handed the stream over; what holds it still once the runtime has read it
    // keeps every answer's bytes for the life of the app.
    if (content_.Detach()->Release() != 0)
        Runtime::get().unexpected_call(
            "the content stream of a response, still held after the runtime read it");
    return out;
}

HRESULT WebResourceResponse::put_Content(IStream* content) {
    content_ = content;
    return S_OK;
}
HRESULT WebResourceResponse::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
    return give<ICoreWebView2HttpResponseHeaders>(headers_, headers);
}
HRESULT WebResourceResponse::get_StatusCode(int* status) {
    return give_value(status_, status);
}
HRESULT WebResourceResponse::put_StatusCode(int status) {
    status_ = status;
    return S_OK;
}
HRESULT WebResourceResponse::get_ReasonPhrase(LPWSTR* reason) {
    return give_string(reason_, reason);
}
HRESULT WebResourceResponse::put_ReasonPhrase(LPCWSTR reason) {
    reason_ = utf8(reason);
    return S_OK;
}

}  // namespace vorn::test::webview2
