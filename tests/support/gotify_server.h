#pragma once
// A Gotify-speaking stream server (app/gotify/testdata/gotify_server.py, Debian's
// python3-websockets) on 127.0.0.1 for one test, plain or with TLS under a certificate made
// at start. Clients trust it through SSL_CERT_FILE, as OpenSSL reads it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "gotify_folder.h"
#include "temp_dir.h"

namespace vorn::test {

class GotifyServer {
  public:
    // `san` names the hosts of the server's certificate; empty for plain ws.
    explicit GotifyServer(const std::string& san = "");
    ~GotifyServer();
    GotifyServer(const GotifyServer&) = delete;
    GotifyServer& operator=(const GotifyServer&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", as a user stores it.
    const std::string& base() const { return base_; }
    const std::string& port() const { return port_; }
    std::filesystem::path cert() const { return dir_ / "server.pem"; }
    void plan(const nlohmann::json& entries) const { folder_.plan(entries); }
    nlohmann::json log() const { return folder_.log(); }
    bool wait_log(const std::function<bool(const nlohmann::json&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return folder_.wait_log(done, timeout);
    }

  private:
    TempDir dir_;
    GotifyFolder folder_{dir_.path()};
    pid_t pid_ = -1;
    std::string port_, base_;
};

// A loopback listener that accepts connections and never answers (a stalled server).
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vorn::test
