#include "gotify_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "http_stub.h"
#include "test_certs.h"

namespace vorn::test {

GotifyServer::GotifyServer(const std::string& san) {
    // A default plan, so the server has one to follow even if the test never calls plan().
    plan(nlohmann::json::array({{{"frames", nlohmann::json::array()}, {"then", "hold"}}}));
    std::vector<std::string> args = {
        (source_dir() / "app/gotify/testdata/gotify_server.py").string(), dir_.path().string()};
    if (!san.empty()) {
        make_test_cert(dir_.path(), "server", CertKind::Ca, san);
        args.push_back(cert().string());
        args.push_back((dir_ / "server.key").string());
    }
    port_ = start_python_server(args, &pid_, "the Gotify server");
    base_ = std::string(san.empty() ? "http" : "https") + "://127.0.0.1:" + port_;
}

GotifyServer::~GotifyServer() {
    // Runs before the members are destroyed, so the process is stopped while its folder object
    // still exists.
    stop_server(pid_);
}

SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is zero, so bind picks a free one and getsockname reads it back. Nothing
    // calls accept: the kernel completes connections into the backlog, and clients then wait for
    // an answer.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on a loopback port");
    port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorn::test
