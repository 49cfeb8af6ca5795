#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>

#include "stream_connection.h"
#include "stream_handshake.h"

namespace vorn::app {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using core::CoreError;

constexpr auto close_limit = std::chrono::seconds(1);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Runs one asynchronous step to its end. Every step on the stream ends by the stream's
// expiry at the latest: the socket is closed and the step fails with beast::error::timeout.
template <typename Start>
beast::error_code finish(net::io_context& ioc, Start start) {
    beast::error_code result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run();
    return result;
}

std::string tls_error_text(const beast::error_code& ec, SSL* ssl) {
    if (ssl && ec.category() == net::error::get_ssl_category()) {
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK)
            return "certificate verify failed: " +
                   std::string(X509_verify_cert_error_string(verify));
    }
    return ec.message();
}

template <typename Ws>
class Connection final : public StreamConnection {
  public:
    Connection(std::unique_ptr<net::io_context> ioc, std::unique_ptr<ssl::context> tls,
               std::unique_ptr<Ws> ws, std::chrono::milliseconds idle_limit, StreamClock now)
        : ioc_(std::move(ioc)),
          tls_(std::move(tls)),
          ws_(std::move(ws)),
          idle_limit_(idle_limit),
          now_(std::move(now)),
          last_frame_(now_()) {
        ws_->read_message_max(max_message);
        // Pings, pongs and closes count as signs of life as much as messages do.
        ws_->control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
    }

    ~Connection() override {
        beast::get_lowest_layer(*ws_).close();
        // Lets the aborted handlers run while everything they touch is still alive.
        ioc_->restart();
        ioc_->run_for(std::chrono::milliseconds(200));
    }

    Event next(std::chrono::milliseconds slice) override {
        if (!reading_) {
            buffer_.clear();
            read_done_.reset();
            reading_ = true;
            ws_->async_read(buffer_,
                            [this](beast::error_code ec, std::size_t) { read_done_ = ec; });
        }
        // A link that died without a close (sleep, a changed network, a NAT that forgot us)
        // never reports an error: silence is the only sign, so it is bounded here.
        const auto now = now_();
        const auto ping_at = last_frame_ + idle_limit_ / 2;
        if (!pinged_ && now >= ping_at) {
            pinged_ = ping_pending_ = true;
            ws_->async_ping({}, [this](beast::error_code) { ping_pending_ = false; });
        }
        const auto idle_at = last_frame_ + idle_limit_;
        // The idle clock need not be the one the wait runs on: only the time left carries over.
        const auto left = std::max((pinged_ ? idle_at : ping_at) - now, Clock::duration::zero());
        const auto until = Clock::now() + std::min<Clock::duration>(slice, left);
        ioc_->restart();
        // What has arrived already counts, also when the limit has passed meanwhile.
        ioc_->poll();
        while (!read_done_ && ioc_->run_one_until(until) > 0) {
        }
        if (!read_done_) {
            if (now_() >= last_frame_ + idle_limit_)
                return {Event::Kind::Failed, idle_failure(idle_limit_)};
            return {};
        }
        reading_ = false;
        const beast::error_code ec = *read_done_;
        if (ec == websocket::error::closed) return {Event::Kind::Closed, {}};
        if (ec == websocket::error::message_too_big)
            return {Event::Kind::Failed, std::string(message_too_big)};
        if (ec) return {Event::Kind::Failed, ec.message()};
        heard();
        if (!ws_->got_text()) return {};
        return {Event::Kind::Text, beast::buffers_to_string(buffer_.data())};
    }

    void close() override {
        std::optional<beast::error_code> closed;
        ws_->async_close(websocket::close_reason{},
                         [&closed](beast::error_code ec) { closed = ec; });
        const auto pending = [&] { return !closed || (reading_ && !read_done_) || ping_pending_; };
        ioc_->restart();
        const auto until = Clock::now() + close_limit;
        while (pending() && ioc_->run_one_until(until) > 0) {
        }
        beast::get_lowest_layer(*ws_).close();
        ioc_->restart();
        while (pending() && ioc_->run_one() > 0) {
        }
        reading_ = false;
    }

  private:
    void heard() {
        last_frame_ = now_();
        pinged_ = false;
    }

    std::unique_ptr<net::io_context> ioc_;
    std::unique_ptr<ssl::context> tls_;
    std::unique_ptr<Ws> ws_;
    beast::flat_buffer buffer_;
    bool reading_ = false;
    std::optional<beast::error_code> read_done_;
    std::chrono::milliseconds idle_limit_;
    StreamClock now_;
    Clock::time_point last_frame_;
    bool pinged_ = false;        // a keep-alive ping went out since the last frame came
    bool ping_pending_ = false;  // and its write has not completed yet
};

// Resolves, connects and, for wss, makes the TLS handshake with the name checked.
template <typename Ws>
beast::error_code connect_transport(net::io_context& ioc, Ws& ws, const WsAddress& a,
                                    Clock::time_point deadline, std::string& error) {
    // An address is connected to as written; only a name goes to the resolver.
    std::vector<tcp::endpoint> endpoints;
    beast::error_code ec;
    if (a.ip) {
        endpoints.emplace_back(net::ip::make_address(a.host),
                               static_cast<unsigned short>(std::stoul(a.port)));
    } else {
        tcp::resolver resolver(ioc);
        for (const auto& e : resolver.resolve(a.host, a.port, ec))
            endpoints.push_back(e.endpoint());
        // The system's resolver cannot be stopped midway: an answer after the deadline is
        // late, whatever it says. A late success meets the expired stream below.
        if (ec && Clock::now() >= deadline) return beast::error::timeout;
        if (ec) return ec;
    }
    // One deadline for connecting, TLS and the opening handshake together.
    beast::get_lowest_layer(ws).expires_at(deadline);
    ec = finish(
        ioc, [&](auto handler) { beast::get_lowest_layer(ws).async_connect(endpoints, handler); });
    if (ec) return ec;
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        SSL* ssl = ws.next_layer().native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (a.ip) {
            X509_VERIFY_PARAM_set1_ip_asc(param, a.host.c_str());
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, a.host.c_str(), a.host.size());
            SSL_set_tlsext_host_name(ssl, a.host.c_str());
        }
        ec = finish(ioc, [&](auto handler) {
            ws.next_layer().async_handshake(ssl::stream_base::client, handler);
        });
        if (ec) error = tls_error_text(ec, ssl);
    }
    return ec;
}

template <typename Ws>
core::Result<StreamAttempt> attempt(const WsAddress& a, const std::string& token,
                                    Clock::time_point deadline,
                                    std::chrono::milliseconds idle_limit, const StreamClock& now) {
    auto ioc = std::make_unique<net::io_context>();
    std::unique_ptr<ssl::context> tls;
    std::unique_ptr<Ws> ws;
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        tls = std::make_unique<ssl::context>(ssl::context::tls_client);
        tls->set_default_verify_paths();
        tls->set_verify_mode(ssl::verify_peer);
        ws = std::make_unique<Ws>(*ioc, *tls);
    } else {
        ws = std::make_unique<Ws>(*ioc);
    }
    std::string error;
    auto ec = connect_transport(*ioc, *ws, a, deadline, error);
    if (ec == beast::error::timeout) return handshake_timeout();
    if (ec) return CoreError::message(error.empty() ? ec.message() : error);

    // The stream's own idle timeout and keep-alive pings stay off, and Connection keeps the
    // limit instead: the stream's timer is reset by any bytes read, so a server that trickles
    // one frame a byte at a time would never be dropped, while the limit counts whole frames
    // (message, ping or pong); and it runs on the steady clock alone, where the limit is
    // measured on the relay's clock.
    ws->set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws->set_option(websocket::stream_base::decorator([&token](websocket::request_type& req) {
        req.set(http::field::user_agent, "vorn");
        req.set("X-Gotify-Key", token);
    }));
    websocket::response_type response;
    ec = finish(*ioc, [&](auto handler) {
        ws->async_handshake(response, a.host_header(), a.target, handler);
    });
    if (ec == beast::error::timeout) return handshake_timeout();
    if (ec == websocket::error::upgrade_declined) {
        const auto location = response.find(http::field::location);
        return declined_handshake(response.result_int(), std::string(response.reason()),
                                  location == response.end()
                                      ? std::nullopt
                                      : std::optional<std::string>(location->value()));
    }
    if (ec) return CoreError::message(ec.message());
    // Once open, only the stream's idle limit ends a quiet connection.
    beast::get_lowest_layer(*ws).expires_never();
    return StreamAttempt{std::make_unique<Connection<Ws>>(std::move(ioc), std::move(tls),
                                                          std::move(ws), idle_limit, now),
                         std::nullopt};
}

}  // namespace

core::Result<StreamAttempt> attempt_stream(const WsAddress& address, const std::string& token,
                                           Clock::time_point deadline,
                                           std::chrono::milliseconds idle_limit,
                                           const StreamClock& now) {
    return address.tls() ? attempt<TlsWs>(address, token, deadline, idle_limit, now)
                         : attempt<PlainWs>(address, token, deadline, idle_limit, now);
}

}  // namespace vorn::app
