#include "gotify_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "http_stub.h"
#include "test_certs.h"

namespace vorn::test {

GotifyServer::GotifyServer(const std::string& san) {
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
    stop_server(pid_);
}

void GotifyServer::plan(const nlohmann::json& entries) const {
    // Written aside and renamed: the server reads the plan while connections come.
    write_text(dir_ / "plan.json.new", entries.dump());
    std::filesystem::rename(dir_ / "plan.json.new", dir_ / "plan.json");
}

nlohmann::json GotifyServer::log() const {
    nlohmann::json out = nlohmann::json::array();
    std::ifstream in(dir_ / "log.jsonl");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

bool GotifyServer::wait_log(const std::function<bool(const nlohmann::json&)>& done,
                            std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (done(log())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done(log());
}

std::string gotify_frame(const std::string& title, const std::string& message,
                         std::optional<long long> priority, const nlohmann::json& extras) {
    nlohmann::ordered_json m = {{"id", 1287}, {"appid", 4}, {"message", message}, {"title", title}};
    if (priority) m["priority"] = *priority;
    if (!extras.is_null()) m["extras"] = extras;
    m["date"] = "2025-07-14T11:32:07.218475913+02:00";
    return m.dump() + "\n";
}

SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on a loopback port");
    port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorn::test
