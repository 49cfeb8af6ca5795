#pragma once
// Requests the page makes and the responses the shell gives them: the request, its headers,
// the response made by CreateWebResourceResponse, and the header iterator.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com_object.h"
#include "standin_control.h"

namespace vorn::test::webview2 {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "Name: value" lines as CreateWebResourceResponse takes them (CRLF or LF between them).
HeaderList parse_header_text(const std::string& text);
// Every byte of the stream from where it stands to its end.
HRESULT read_stream(IStream* stream, std::string* bytes);
// A filter of AddWebResourceRequestedFilter: `*` stands for any run of characters, `?` for one.
bool wildcard_match(const std::string& pattern, const std::string& uri);

class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIterator> {
  public:
    explicit HeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) override;
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override;

  private:
    HeaderList headers_;
    std::size_t at_ = 0;
};

// What request and response headers share; each interface adds its own way to change them.
class Headers {
  public:
    HeaderList list;
    HRESULT get(LPCWSTR name, LPWSTR* value) const;
    HRESULT get_all(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) const;
    HRESULT contains(LPCWSTR name, BOOL* value) const;
    HRESULT iterator(ICoreWebView2HttpHeadersCollectionIterator** out) const;
};

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
  public:
    Headers headers;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                         ICoreWebView2HttpHeadersCollectionIterator** out) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE
    GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override;
};

class ResponseHeaders final : public Object<ICoreWebView2HttpResponseHeaders> {
  public:
    Headers headers;
    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                         ICoreWebView2HttpHeadersCollectionIterator** out) override;
    HRESULT STDMETHODCALLTYPE
    GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override;
};

class WebResourceRequest final : public Object<ICoreWebView2WebResourceRequest> {
  public:
    explicit WebResourceRequest(std::string uri);
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

  private:
    std::string uri_;
    ComPtr<RequestHeaders> headers_;
};

// The content is read as the runtime reads it: once the shell's handler has returned (or its
// deferral completed), never inside CreateWebResourceResponse or put_Content.
class WebResourceResponse final : public Object<ICoreWebView2WebResourceResponse> {
  public:
    WebResourceResponse(ComPtr<IStream> content, int status, std::string reason,
                        HeaderList headers);
    // What the page receives, the content read now from where its stream stands.
    Response receive();

    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

  private:
    ComPtr<IStream> content_;
    int status_;
    std::string reason_;
    ComPtr<ResponseHeaders> headers_;
};

}  // namespace vorn::test::webview2
