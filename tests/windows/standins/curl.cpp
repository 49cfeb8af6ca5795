// Stand-in for the curl.exe that Windows 10 and 11 carry in System32 and wine lacks, on
// WinHTTP over the system's TLS and root store. It knows the options the app's downloads pass
// and no others: --silent --show-error --location --proto P --proto-redir P --tlsv1.2
// --max-time S --output FILE --write-out FORMAT URL (P as "=https" or "=http,https"; FORMAT
// with %{http_code}). It fails as curl does: "curl: (N) ..." on standard error and status N,
// 2 for an option it does not know. --cacert is refused (77): certificates are trusted
// through the root store here, never through a file.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "wide_text.h"

namespace {

using vorn::core::utf8_from_wide;

struct Options {
    bool location = false;
    bool tls12 = false;
    std::set<std::wstring> proto{L"http", L"https"}, proto_redir{L"http", L"https"};
    DWORD max_time_ms = 0;
    std::wstring output, write_out, url;
};

int fail(int code, const std::string& text) {
    std::fprintf(stderr, "curl: (%d) %s\n", code, text.c_str());
    return code;
}

// "=https" or "=http,https": only the schemes named.
std::set<std::wstring> schemes(const std::wstring& value) {
    std::set<std::wstring> out;
    std::wstring rest = value.starts_with(L"=") ? value.substr(1) : value;
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t comma = std::min(rest.find(L',', at), rest.size());
        if (comma > at) out.insert(rest.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

class Handle {
  public:
    explicit Handle(HINTERNET h = nullptr) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_) ::WinHttpCloseHandle(h_);
    }
    HINTERNET get() const { return h_; }

  private:
    HINTERNET h_;
};

struct Url {
    std::wstring scheme, host, path;
    INTERNET_PORT port = 0;
};

bool crack(const std::wstring& text, Url& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts)) return false;
    url.scheme.assign(parts.lpszScheme, parts.dwSchemeLength);
    url.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    url.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    url.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (url.path.empty()) url.path = L"/";
    url.port = parts.nPort;
    return true;
}

// curl's code and text for a failed request.
int request_failed(DWORD error, const Url& url) {
    const std::string host = utf8_from_wide(url.host), port = std::to_string(url.port);
    switch (error) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return fail(7, "Failed to connect to " + host + " port " + port +
                               ": Couldn't connect to server");
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return fail(6, "Could not resolve host: " + host);
        case ERROR_WINHTTP_TIMEOUT:
            return fail(28, "Operation timed out");
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return fail(60, "SSL certificate problem: unable to get local issuer certificate");
        default:
            return fail(
                56, "Failure when receiving data from the peer (" + std::to_string(error) + ")");
    }
}

std::wstring header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return {};
    value.resize(size / sizeof(wchar_t));
    return value;
}

int run(const Options& o) {
    Handle session(::WinHttpOpen(L"curl", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.get()) return fail(2, "failed to initialise WinHTTP");
    if (o.max_time_ms)
        ::WinHttpSetTimeouts(session.get(), static_cast<int>(o.max_time_ms),
                             static_cast<int>(o.max_time_ms), static_cast<int>(o.max_time_ms),
                             static_cast<int>(o.max_time_ms));
    if (o.tls12) {
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        ::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                           sizeof protocols);
    }
    std::wstring next = o.url;
    for (int hop = 0; hop <= 50; ++hop) {
        Url url;
        if (!crack(next, url)) return fail(3, "URL rejected: Malformed input to a URL function");
        const auto& allowed = hop == 0 ? o.proto : o.proto_redir;
        if (!allowed.contains(url.scheme))
            return fail(1, "Protocol \"" + utf8_from_wide(url.scheme) +
                               "\" not supported or disabled in libcurl");
        const bool https = url.scheme == L"https";
        Handle connection(::WinHttpConnect(session.get(), url.host.c_str(), url.port, 0));
        if (!connection.get()) return request_failed(::GetLastError(), url);
        Handle request(::WinHttpOpenRequest(connection.get(), L"GET", url.path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            https ? WINHTTP_FLAG_SECURE : 0));
        if (!request.get()) return request_failed(::GetLastError(), url);
        // Redirects are ours to follow, so that each one's scheme is checked.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !::WinHttpReceiveResponse(request.get(), nullptr))
            return request_failed(::GetLastError(), url);
        DWORD status = 0, size = sizeof status;
        ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                              WINHTTP_NO_HEADER_INDEX);
        if (o.location && status >= 300 && status < 400 && status != 304) {
            const std::wstring to = header(request.get(), WINHTTP_QUERY_LOCATION);
            if (!to.empty()) {
                next = to.starts_with(L"/")
                           ? url.scheme + L"://" + url.host + L":" + std::to_wstring(url.port) + to
                           : to;
                continue;
            }
        }
        std::ofstream out;
        if (!o.output.empty()) {
            out.open(std::filesystem::path(o.output), std::ios::binary | std::ios::trunc);
            if (!out) return fail(23, "Failure writing output to destination");
        }
        for (;;) {
            char buf[65536];
            DWORD n = 0;
            if (!::WinHttpReadData(request.get(), buf, sizeof buf, &n))
                return request_failed(::GetLastError(), url);
            if (n == 0) break;
            if (out.is_open())
                out.write(buf, n);
            else
                std::fwrite(buf, 1, n, stdout);
        }
        out.close();
        std::string written = utf8_from_wide(o.write_out);
        char code[8];
        std::snprintf(code, sizeof code, "%03lu", static_cast<unsigned long>(status));
        for (std::size_t at; (at = written.find("%{http_code}")) != std::string::npos;)
            written.replace(at, 12, code);
        std::fputs(written.c_str(), stdout);
        return 0;
    }
    return fail(47, "Maximum (50) redirects followed");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        auto value = [&]() -> const wchar_t* { return i + 1 < argc ? argv[++i] : nullptr; };
        const wchar_t* v = nullptr;
        if (a == L"--silent" || a == L"--show-error") {
        } else if (a == L"--location") {
            o.location = true;
        } else if (a == L"--tlsv1.2") {
            o.tls12 = true;
        } else if (a == L"--proto" || a == L"--proto-redir" || a == L"--max-time" ||
                   a == L"--output" || a == L"--write-out" || a == L"--cacert") {
            if (!(v = value())) {
                std::fprintf(stderr, "curl: option %s: requires parameter\n",
                             utf8_from_wide(a).c_str());
                return 2;
            }
            if (a == L"--proto") o.proto = schemes(v);
            if (a == L"--proto-redir") o.proto_redir = schemes(v);
            if (a == L"--max-time")
                o.max_time_ms = static_cast<DWORD>(std::wcstoul(v, nullptr, 10)) * 1000;
            if (a == L"--output") o.output = v;
            if (a == L"--write-out") o.write_out = v;
            if (a == L"--cacert")
                return fail(77,
                            "error setting certificate verify locations: this curl trusts "
                            "the system's root store only");
        } else if (a.starts_with(L"-")) {
            std::fprintf(stderr, "curl: option %s: is unknown\n", utf8_from_wide(a).c_str());
            return 2;
        } else if (o.url.empty()) {
            o.url = a;
        } else {
            std::fprintf(stderr, "curl: this curl takes one URL\n");
            return 2;
        }
    }
    if (o.url.empty()) {
        std::fprintf(stderr, "curl: no URL specified\n");
        return 2;
    }
    return run(o);
}
