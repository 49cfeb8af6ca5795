// Stand-in for the curl.exe that Windows 10 and 11 carry in System32 and wine lacks, on
// WinHTTP over the system's TLS and root store. It knows the options the app's downloads pass
// and no others: -q (first, or it is refused as curl would ignore it) --silent --show-error
// --location --max-redirs N --proto P --proto-redir P --tlsv1.2 --max-filesize BYTES
// --max-time S --speed-limit BYTES --speed-time S --output FILE --write-out FORMAT URL (P as
// "=https" or "=http,https"; FORMAT with %{http_code}). Its limits act as the curl that
// Windows carries since its 8.4 does: --max-filesize also ends a download whose size was not
// announced once more arrives, --max-time bounds the whole run, and a download slower than
// --speed-limit bytes a second for --speed-time seconds ends. It fails as curl does:
// "curl: (N) ..." on standard error and status N, 2 for an option it does not know. --cacert
// is refused (77): certificates are trusted through the root store here, never through a
// file.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "wide_text.h"

namespace {

using vorn::core::utf8_from_wide;

int fail(int code, const std::string& text) {
    std::fprintf(stderr, "curl: (%d) %s\n", code, text.c_str());
    return code;
}

struct Options {
    bool location = false;
    bool tls12 = false;
    std::set<std::wstring> proto{L"http", L"https"}, proto_redir{L"http", L"https"};
    DWORD max_time_ms = 0;
    unsigned long max_redirs = 50;
    unsigned long long max_filesize = 0;  // 0: none
    unsigned long speed_limit = 0, speed_time = 0;
    std::wstring output, write_out, url;
};

using Clock = std::chrono::steady_clock;

// curl's checks during a transfer: the whole run's time and the download's speed.
class Pace {
  public:
    explicit Pace(const Options& o) : o_(o), start_(Clock::now()), window_(start_) {}
    // After `n` more bytes (or none, when a read waited in vain): curl's failure, or 0.
    int after(std::size_t n, unsigned long long received) {
        const auto now = Clock::now();
        if (o_.max_time_ms && now - start_ >= std::chrono::milliseconds(o_.max_time_ms))
            return fail(28,
                        "Operation timed out after " +
                            std::to_string(
                                std::chrono::duration_cast<std::chrono::milliseconds>(now - start_)
                                    .count()) +
                            " milliseconds with " + std::to_string(received) + " bytes received");
        if (!o_.speed_limit || !o_.speed_time) return 0;
        in_window_ += n;
        const auto elapsed = now - window_;
        if (elapsed < std::chrono::seconds(1)) return 0;
        const double rate =
            static_cast<double>(in_window_) / std::chrono::duration<double>(elapsed).count();
        if (rate >= static_cast<double>(o_.speed_limit)) {
            slow_since_.reset();
        } else {
            if (!slow_since_) slow_since_ = window_;
            if (now - *slow_since_ >= std::chrono::seconds(o_.speed_time)) return too_slow();
        }
        window_ = now;
        in_window_ = 0;
        return 0;
    }
    int too_slow() const {
        return fail(28, "Operation too slow. Less than " + std::to_string(o_.speed_limit) +
                            " bytes/sec transferred the last " + std::to_string(o_.speed_time) +
                            " seconds");
    }

  private:
    const Options& o_;
    Clock::time_point start_, window_;
    std::optional<Clock::time_point> slow_since_;
    std::size_t in_window_ = 0;
};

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
        case WSAETIMEDOUT:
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
    // A wait that lasts past the run's time or the speed's, whichever is shorter, fails.
    DWORD wait_ms = o.max_time_ms;
    if (o.speed_limit && o.speed_time && (!wait_ms || o.speed_time * 1000 < wait_ms))
        wait_ms = static_cast<DWORD>(o.speed_time * 1000);
    if (wait_ms)
        ::WinHttpSetTimeouts(session.get(), static_cast<int>(wait_ms), static_cast<int>(wait_ms),
                             static_cast<int>(wait_ms), static_cast<int>(wait_ms));
    Pace pace(o);
    if (o.tls12) {
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        ::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                           sizeof protocols);
    }
    std::wstring next = o.url;
    for (unsigned long hop = 0; hop <= o.max_redirs; ++hop) {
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
        const std::wstring length = header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
        if (o.max_filesize && !length.empty() &&
            std::wcstoull(length.c_str(), nullptr, 10) > o.max_filesize)
            return fail(63, "Maximum file size exceeded");
        std::ofstream out;
        if (!o.output.empty()) {
            out.open(std::filesystem::path(o.output), std::ios::binary | std::ios::trunc);
            if (!out) return fail(23, "Failure writing output to destination");
        }
        unsigned long long received = 0;
        for (;;) {
            char buf[65536];
            // Asked first how much has come, so that a read takes what is there and never
            // waits for a full buffer (wine's waits for one, past every time limit).
            DWORD available = 0, n = 0;
            if (!::WinHttpQueryDataAvailable(request.get(), &available) ||
                (available > 0 && !::WinHttpReadData(request.get(), buf,
                                                     std::min<DWORD>(available, sizeof buf), &n))) {
                const DWORD error = ::GetLastError();
                // Wine's WinHTTP answers a wait in vain with the socket's code.
                if (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT) {
                    if (const int late = pace.after(0, received)) return late;
                    if (o.speed_limit && o.speed_time) return pace.too_slow();
                }
                return request_failed(error, url);
            }
            if (n == 0) break;
            received += n;
            if (o.max_filesize && received > o.max_filesize)
                return fail(63, "Maximum file size exceeded");
            if (const int late = pace.after(n, received)) return late;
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
    return fail(47, "Maximum (" + std::to_string(o.max_redirs) + ") redirects followed");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        auto value = [&]() -> const wchar_t* { return i + 1 < argc ? argv[++i] : nullptr; };
        const wchar_t* v = nullptr;
        if (a == L"-q") {
            // curl reads it only as the first argument; later it would not keep .curlrc out.
            if (i != 1) {
                std::fprintf(stderr, "curl: -q is read only as the first argument\n");
                return 2;
            }
        } else if (a == L"--silent" || a == L"--show-error") {
        } else if (a == L"--location") {
            o.location = true;
        } else if (a == L"--tlsv1.2") {
            o.tls12 = true;
        } else if (a == L"--proto" || a == L"--proto-redir" || a == L"--max-time" ||
                   a == L"--output" || a == L"--write-out" || a == L"--cacert" ||
                   a == L"--max-redirs" || a == L"--max-filesize" || a == L"--speed-limit" ||
                   a == L"--speed-time") {
            if (!(v = value())) {
                std::fprintf(stderr, "curl: option %s: requires parameter\n",
                             utf8_from_wide(a).c_str());
                return 2;
            }
            if (a == L"--proto") o.proto = schemes(v);
            if (a == L"--proto-redir") o.proto_redir = schemes(v);
            if (a == L"--max-time")
                o.max_time_ms = static_cast<DWORD>(std::wcstoul(v, nullptr, 10)) * 1000;
            if (a == L"--max-redirs") o.max_redirs = std::wcstoul(v, nullptr, 10);
            if (a == L"--max-filesize") o.max_filesize = std::wcstoull(v, nullptr, 10);
            if (a == L"--speed-limit") o.speed_limit = std::wcstoul(v, nullptr, 10);
            if (a == L"--speed-time") o.speed_time = std::wcstoul(v, nullptr, 10);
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
