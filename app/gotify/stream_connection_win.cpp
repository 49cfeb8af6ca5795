#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "stream_connection.h"
#include "stream_handshake.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::app {

namespace {

using Clock = std::chrono::steady_clock;
using core::CoreError;
using Event = StreamConnection::Event;

// How long close() waits for the server to answer the close frame.
constexpr auto close_limit = std::chrono::seconds(1);
// How long the owner waits for the connection's thread to leave a call whose handle it closed
// before it lets the thread finish on its own.
constexpr auto thread_end_limit = std::chrono::milliseconds(500);
constexpr DWORD receive_chunk = 64 * 1024;

// Our words for what WinHTTP commonly reports, with its code: its own texts live in
// winhttp.dll's message table, which not every system carries.
std::string winhttp_error_text(DWORD code) {
    const std::pair<DWORD, const char*> texts[] = {
        {ERROR_WINHTTP_CANNOT_CONNECT, "cannot connect to the server"},
        {ERROR_WINHTTP_CONNECTION_ERROR, "the connection to the server broke"},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the server's name is not known"},
        {ERROR_WINHTTP_TIMEOUT, "the server did not answer in time"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server's answer is not valid"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "the TLS handshake failed"},
        {ERROR_WINHTTP_SECURE_FAILURE, "certificate verify failed"},
        {ERROR_WINHTTP_INVALID_URL, "the stream address is not valid"},
    };
    for (const auto& [known, text] : texts)
        if (code == known)
            return std::string(text) + " (WinHTTP error " + std::to_string(code) + ")";
    return core::windows_error(code, ::GetModuleHandleW(L"winhttp.dll")).text();
}

// Schannel's findings on the server's certificate, as the secure-failure status gives them.
std::string certificate_failure_text(DWORD flags) {
    const std::pair<DWORD, const char*> findings[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the certificate is for another host"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the certificate's issuer is not trusted"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "the certificate is out of date"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the certificate was revoked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "the revocation check failed"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "the certificate is not for servers"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the certificate is not valid"},
    };
    std::string out;
    for (const auto& [flag, text] : findings)
        if (flags & flag) out += (out.empty() ? "" : ", ") + std::string(text);
    return "certificate verify failed: " +
           (out.empty() ? std::string("the TLS handshake failed") : out);
}

void CALLBACK secure_failure(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context && info)
        *reinterpret_cast<DWORD*>(context) = *static_cast<DWORD*>(info);
}

// A header value goes byte for byte: each byte becomes the character of the same number.
std::wstring latin1_wide(std::string_view bytes) {
    std::wstring out;
    for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
    return out;
}

// WinHTTP hands a header's bytes back one character each (ISO-8859-1): the bytes again, as the
// server sent them, so that a redirect is judged by the same rule as on Linux.
std::string latin1_bytes(std::wstring_view text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c <= 0xFF ? static_cast<char>(c) : '\x7F');
    return out;
}

std::optional<std::wstring> query_wide(HINTERNET request, DWORD what) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

struct Handshake {
    bool upgraded = false;
    unsigned status = 0;
    std::string reason;
    std::optional<std::string> location;
};

// What the connection's thread and its owner share. A WebSocket receive of WinHTTP takes no
// time-out (and under wine the handshake heeds none either), so the thread makes every
// blocking call and the owner waits for it only as long as it means to. The owner ends a call the
// thread is in by closing that call's handle, which ends it at once on Windows; under wine the call
// lives on until the peer goes, and the thread, which holds its own share, ends after it.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    HINTERNET session = nullptr, connect = nullptr, request = nullptr, socket = nullptr;
    // The handle of the blocking call the thread is in, if any: the only one the owner closes.
    HINTERNET busy = nullptr;
    bool stop = false;     // the owner is done: the thread closes what is left and ends
    bool ended = false;    // and has done so
    bool closing = false;  // close() was called: next() returns at once
    std::optional<core::Result<Handshake>> handshake;
    // Asked for and not yet delivered: set by the owner, cleared by the thread only as it puts
    // the event into `read`. A request is never made twice for one read, and the thread starts
    // no read while the last one's event waits to be taken, so no event is ever overwritten.
    bool read_wanted = false;
    std::optional<Event> read;

    // Takes a handle out, for the caller to close once the mutex is let go (closing one that
    // a call is using may wait for that call); no one touches it afterwards.
    HINTERNET take(HINTERNET handle) {
        for (HINTERNET* h : {&socket, &request, &connect, &session, &busy})
            if (*h == handle) *h = nullptr;
        return handle;
    }
};

// A blocking call on `handle`, unless the owner is done; false when it is, before or after.
template <typename Call>
bool blocking(Shared& s, HINTERNET handle, Call call) {
    {
        std::lock_guard lock(s.mutex);
        if (s.stop) return false;
        s.busy = handle;
    }
    call();
    std::lock_guard lock(s.mutex);
    s.busy = nullptr;
    return !s.stop;
}

struct Target {
    std::wstring host, path, header;
    INTERNET_PORT port = 0;
    bool tls = false;
    DWORD keepalive_ms = 0;
};

core::Result<Handshake> handshake(Shared& s, const Target& t) {
    const auto failed = [] { return CoreError::message(winhttp_error_text(::GetLastError())); };
    // The system's proxy settings, as the browser and the rest of Windows use them.
    HINTERNET session = ::WinHttpOpen(L"vorn", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return failed();
    {
        std::lock_guard lock(s.mutex);
        s.session = session;
    }
    // No time-outs of WinHTTP's own: the owner's deadline bounds the handshake, and a receive
    // time-out carried over to the WebSocket would end a stream that is merely quiet.
    ::WinHttpSetTimeouts(session, 0, 0, 0, 0);
    // WinHTTP's own keep-alive frames, at this interval, are all that tells a dead peer from
    // a quiet one here. A system that refuses the option keeps its default interval, which
    // still finds a dead peer, only at its own pace.
    DWORD keepalive = t.keepalive_ms;
    ::WinHttpSetOption(session, WINHTTP_OPTION_WEB_SOCKET_KEEPALIVE_INTERVAL, &keepalive,
                       sizeof keepalive);
    HINTERNET connect = ::WinHttpConnect(session, t.host.c_str(), t.port, 0);
    if (!connect) return failed();
    HINTERNET request =
        ::WinHttpOpenRequest(connect, L"GET", t.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, t.tls ? WINHTTP_FLAG_SECURE : 0);
    {
        std::lock_guard lock(s.mutex);
        s.connect = connect;
        s.request = request;
    }
    if (!request) return failed();
    // Redirects are followed by our rules (the same host only, never from TLS to plain).
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    DWORD certificate_flags = 0;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&certificate_flags);
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) ||
        !::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                            sizeof no_redirects) ||
        !::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        !::WinHttpAddRequestHeaders(request, t.header.c_str(), static_cast<DWORD>(t.header.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD))
        return failed();
    ::WinHttpSetStatusCallback(request, secure_failure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    BOOL sent = FALSE;
    DWORD error = 0;
    if (!blocking(s, request, [&] {
            sent = ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                        WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                   ::WinHttpReceiveResponse(request, nullptr);
            error = sent ? 0 : ::GetLastError();
        }))
        return handshake_timeout();
    if (!sent) {
        if (error == ERROR_WINHTTP_TIMEOUT) return handshake_timeout();
        if (error == ERROR_WINHTTP_SECURE_FAILURE)
            return CoreError::message(certificate_failure_text(certificate_flags));
        return CoreError::message(winhttp_error_text(error));
    }
    Handshake h;
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX))
        return failed();
    h.status = status;
    if (status != 101) {
        h.reason =
            core::utf8_from_wide(query_wide(request, WINHTTP_QUERY_STATUS_TEXT).value_or(L""));
        if (auto location = query_wide(request, WINHTTP_QUERY_LOCATION))
            h.location = latin1_bytes(*location);
        return h;
    }
    HINTERNET socket = ::WinHttpWebSocketCompleteUpgrade(request, 0);
    if (!socket) return failed();
    {
        std::lock_guard lock(s.mutex);
        s.socket = socket;
        s.take(request);
    }
    ::WinHttpCloseHandle(request);
    h.upgraded = true;
    return h;
}

// One whole message, its fragments joined; ends the stream when it grows over the limit.
Event read_message(Shared& s, HINTERNET socket) {
    std::string message;
    for (;;) {
        const std::size_t have = message.size();
        message.resize(have + receive_chunk);
        DWORD got = 0, rc = 0;
        WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
        if (!blocking(s, socket, [&] {
                rc = ::WinHttpWebSocketReceive(socket, message.data() + have, receive_chunk, &got,
                                               &type);
            }))
            return {};
        message.resize(have + got);
        if (rc != NO_ERROR) return {Event::Kind::Failed, winhttp_error_text(rc)};
        if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) return {Event::Kind::Closed, {}};
        if (message.size() > StreamConnection::max_message)
            return {Event::Kind::Failed, std::string(message_too_big)};
        if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE)
            return {Event::Kind::Text, std::move(message)};
        if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) return {};
    }
}

// The connection's thread: the handshake, then one read each time the owner asks for one.
void run(std::shared_ptr<Shared> shared, Target target) {
    Shared& s = *shared;
    auto result = handshake(s, target);
    std::unique_lock lock(s.mutex);
    const bool open = result && result->upgraded;
    s.handshake = std::move(result);
    s.changed.notify_all();
    while (open) {
        s.changed.wait(lock, [&] { return s.read_wanted || s.stop; });
        if (s.stop) break;
        const HINTERNET socket = s.socket;
        lock.unlock();
        Event read = read_message(s, socket);
        lock.lock();
        if (s.stop) break;
        s.read = std::move(read);
        s.read_wanted = false;
        s.changed.notify_all();
    }
    s.changed.wait(lock, [&] { return s.stop; });
    const HINTERNET left[] = {s.take(s.socket), s.take(s.request), s.take(s.connect),
                              s.take(s.session)};
    lock.unlock();
    for (HINTERNET h : left)
        if (h) ::WinHttpCloseHandle(h);
    lock.lock();
    s.ended = true;
    s.changed.notify_all();
}

// The owner's side of the thread; letting go of it ends the thread's call and its handles.
class Worker {
  public:
    Worker(const WsAddress& a, const std::string& token, std::chrono::milliseconds keepalive)
        : shared_(std::make_shared<Shared>()),
          thread_(run, shared_,
                  Target{core::wide_from_utf8(a.ipv6 ? "[" + a.host + "]" : a.host),
                         core::wide_from_utf8(a.target), L"X-Gotify-Key: " + latin1_wide(token),
                         static_cast<INTERNET_PORT>(std::stoul(a.port)), a.tls(),
                         static_cast<DWORD>(keepalive.count())}) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    ~Worker() {
        std::unique_lock lock(shared_->mutex);
        shared_->stop = true;
        shared_->changed.notify_all();
        if (HINTERNET busy = shared_->busy) {
            shared_->take(busy);
            lock.unlock();
            ::WinHttpCloseHandle(busy);
            lock.lock();
        }
        const bool ended =
            shared_->changed.wait_for(lock, thread_end_limit, [&] { return shared_->ended; });
        lock.unlock();
        if (ended)
            thread_.join();
        else
            thread_.detach();
    }

    const std::shared_ptr<Shared>& shared() const { return shared_; }

  private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

class Connection final : public StreamConnection {
  public:
    explicit Connection(std::unique_ptr<Worker> worker)
        : worker_(std::move(worker)), shared_(worker_->shared()), s_(*shared_) {}

    // No idle limit here: none of the control frames reaches us, so a quiet server would look
    // dead. WinHTTP's own keep-alive frames (asked for in the handshake) find a dead peer
    // instead, as a receive that fails once TCP gives up on one.
    Event next(std::chrono::milliseconds slice) override {
        std::unique_lock lock(s_.mutex);
        if (s_.closing) return closed_here();
        if (!s_.read && !s_.read_wanted) {
            s_.read_wanted = true;
            s_.changed.notify_all();
        }
        s_.changed.wait_for(lock, slice, [&] { return s_.read.has_value() || s_.closing; });
        // What has arrived already counts, also when close() came meanwhile.
        if (s_.read) {
            Event read = std::move(*s_.read);
            s_.read.reset();
            return read;
        }
        if (s_.closing) return closed_here();
        return {};
    }

    void close() override {
        HINTERNET socket = nullptr;
        {
            std::lock_guard lock(s_.mutex);
            if (s_.closing) return;
            s_.closing = true;
            socket = s_.socket;
            s_.changed.notify_all();
        }
        // A send, which WinHTTP lets run beside the thread's receive; the socket stays open
        // until the worker is let go, which only this object does.
        const DWORD sent =
            ::WinHttpWebSocketShutdown(socket, WINHTTP_WEB_SOCKET_EMPTY_CLOSE_STATUS, nullptr, 0);
        std::unique_lock lock(s_.mutex);
        const auto until = Clock::now() + close_limit;
        // Messages still on their way are passed over until the server's closing answer.
        while (sent == NO_ERROR) {
            if (!s_.read && !s_.read_wanted) {
                s_.read_wanted = true;
                s_.changed.notify_all();
            }
            if (!s_.changed.wait_until(lock, until, [&] { return s_.read.has_value(); })) break;
            const bool last =
                s_.read->kind != Event::Kind::Text && s_.read->kind != Event::Kind::Nothing;
            s_.read.reset();
            if (last) break;
        }
        lock.unlock();
        worker_.reset();
    }

  private:
    static Event closed_here() { return {Event::Kind::Failed, "the stream was closed"}; }

    std::unique_ptr<Worker> worker_;
    // Outlives the worker, for a next() after close().
    std::shared_ptr<Shared> shared_;
    Shared& s_;
};

}  // namespace

core::Result<StreamAttempt> attempt_stream(const WsAddress& address, const std::string& token,
                                           Clock::time_point deadline,
                                           std::chrono::milliseconds idle_limit,
                                           const StreamClock&) {
    // The header is built here, so nothing that could end it reaches WinHTTP.
    if (!valid_header_value(token)) return CoreError::message("the client token is not valid");
    auto worker = std::make_unique<Worker>(address, token, keepalive_interval(idle_limit));
    Shared& s = *worker->shared();
    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_until(lock, deadline, [&] { return s.handshake.has_value(); }))
        return handshake_timeout();
    auto h = std::move(*s.handshake);
    lock.unlock();
    if (!h) return h.error();
    if (!h->upgraded) return declined_handshake(h->status, h->reason, h->location);
    return StreamAttempt{std::make_unique<Connection>(std::move(worker)), std::nullopt};
}

}  // namespace vorn::app
