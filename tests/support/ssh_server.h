#pragma once
// A real OpenSSH server for tests, reached the way a laptop reaches its development server.
//
//   TEST(Thing, Works) {
//       VORN_REQUIRE_SSH_SERVER();              // skips (fails in CI) unless root with sshd
//       SshServer server;                       // sshd on server.address() port 22
//       Standins standins({"tailscale"});
//       server.use_tailscale(standins);         // the peer `vorn` is at server.address()
//       ... make the laptop key under server.laptop_home(), then:
//       server.authorize(read_text(server.laptop_home() / ".ssh/id_ed25519.pub"));
//       ... run the core, or the built `vorn` (children inherit all of the below) ...
//       EXPECT_TRUE(fs::exists(server.server_home() / "Share"));
//   }
//
// The constructor moves the calling thread (and so every child it starts: construct it on
// the thread that runs the test) into network and mount namespaces of its own; the
// destructor moves it back. A set-up failure throws std::runtime_error with the reason. Each test
// therefore has its own machine and parallel tests never meet; nothing outside temporary folders
// changes:
// - the network is loopback only, with the server on 127.0.0.2 port 22;
// - /etc/passwd, /etc/group and /etc/shadow are private copies that add the account `dev`
//   (home /home/dev, shell /bin/bash, unlocked, key login only) and give the test's own user
//   the laptop home as its home, because OpenSSH takes `~` from there and not from HOME;
//   HOME is set to the laptop home as well;
// - /home/dev, /run/sshd and /var/lib/vorn are temporary folders added for the namespace
//   only; the rest of /home, /run and /var/lib stays visible (their folders bound back, so
//   writes inside those reach the machine; their top-level files copied, so /run/utmp does
//   not), and /var/log is empty, so sshd's login records never reach the machine.
//   Mount with mount(2), not mount(8), which records its mounts under /run/mount.
// sshd runs under a small init of its own PID namespace: the destructor, or the death of the
// test process, ends sshd and every session process with it. When the test failed, the
// destructor prints sshd's log.
//
// The server home holds what the laptop relies on: .local/share/vorn/ca.cert.pem (a CA
// certificate made with openssl), Code/, .config/vorn/, .ssh/authorized_keys (empty until
// authorize), and /var/lib/vorn/server_id holds 32 hexadecimal digits and a line feed.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "real_parts.h"
#include "temp_dir.h"

namespace vorn::test {

class Standins;

class SshServer {
  public:
    struct Options {
        // NAME=value pairs set in every session's environment (after PATH, which starts with
        // server_bin()).
        std::vector<std::pair<std::string, std::string>> session_env;
    };

    SshServer();
    explicit SshServer(Options options);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Empty when this machine can run the server; otherwise why not (for GTEST_SKIP).
    static std::string why_unavailable();

    const std::string& address() const { return address_; }  // "127.0.0.2"
    std::filesystem::path server_home() const { return "/home/dev"; }
    const std::filesystem::path& laptop_home() const { return laptop_home_; }
    // A folder first on PATH in every session, for stand-ins of the server's programs.
    const std::filesystem::path& server_bin() const { return server_bin_; }
    // The CA certificate as the server serves it, and the 32-digit server id.
    const std::string& ca_pem() const { return ca_pem_; }
    const std::string& server_id() const { return server_id_; }
    // A tailnet status (the real fixture's fields) whose peer `vorn` has address().
    const std::filesystem::path& tailscale_status() const { return tailscale_status_; }
    // Points the tailscale stand-in at tailscale_status().
    void use_tailscale(const Standins& standins) const;

    // Lets a public key (one line) log in as dev, in addition to those already let in.
    void authorize(const std::string& public_key) const;
    // Lets no key log in.
    void refuse_all() const;
    // Writes a file under the server home, owned by dev like its missing parent folders.
    void write_server_file(const std::string& relative, const std::string& bytes) const;
    void make_server_dir(const std::string& relative) const;
    // What sshd wrote so far.
    std::string log() const;

  private:
    struct Impl;
    TempDir root_;
    std::string address_ = "127.0.0.2";
    std::filesystem::path laptop_home_, server_bin_, tailscale_status_;
    std::string ca_pem_, server_id_;
    unsigned dev_uid_ = 0, dev_gid_ = 0;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::test

#define VORN_REQUIRE_SSH_SERVER() VORN_REQUIRE_PART(::vorn::test::SshServer::why_unavailable())
