/*
 * Runs a Python HTTP server as a child process and talks to it through files in a temporary
 * folder. Replies go out as replies.json, and requests come back from requests.jsonl, one JSON
 * object per line. Only the port travels another way, over a pipe on the child's standard output.
 * The start and stop functions know nothing of HttpStub, so other test servers use them too.
 */
#include "http_stub.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "standins.h"

extern char** environ;

namespace vorn::test {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::vector<std::string> HttpRequest::header(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
        if (lower(n) == lower(name)) out.push_back(v);
    }
    return out;
}

// Blocks until the script prints a line or closes its output; there is no timeout. On success the
// caller owns the child in *pid and must pass it to stop_server. If no port arrives, the child is
// already killed and reaped when this throws.
std::string start_python_server(const std::vector<std::string>& args, pid_t* pid,
                                const std::string& what) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Debian's python3 itself, not a PATH shim: those cost seconds per start.
    std::vector<std::string> storage = {"/usr/bin/python3"};
    storage.insert(storage.end(), args.begin(), args.end());
    // These pointers refer into storage, which must not change until posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start python3");
    }
    // The parent's write end is closed by now, so a script that dies before printing gives end of
    // file and an empty port instead of a read that hangs.
    std::string port;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') port += c;
    ::close(fds[0]);
    if (port.empty()) {
        stop_server(*pid);
        throw std::runtime_error(what + " did not start");
    }
    return port;
}

// Resets the caller's pid, so a second call does nothing. The guard matters because kill() with 0
// or -1 would signal a whole process group or every process it may reach.
void stop_server(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

HttpStub::HttpStub() {
    // Written before the server starts, so a request finds a 200 with an empty body even if the
    // test sets no replies.
    replies({HttpReply{}});
    const std::string script = (source_dir() / "tests" / "http_stub.py").string();
    base_ = "http://127.0.0.1:" +
            start_python_server({script, dir_.path().string()}, &pid_, "the HTTP stub");
}

HttpStub::~HttpStub() {
    stop_server(pid_);
}

void HttpStub::replies(const std::vector<HttpReply>& replies) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : replies)
        list.push_back({{"status", r.status}, {"body", r.body}, {"content_type", r.content_type}});
    // Written aside and renamed, so the server never reads half a file.
    const auto temp = dir_ / "replies.json.new";
    write_text(temp, list.dump());
    std::filesystem::rename(temp, dir_ / "replies.json");
}

// Reads the whole record again on each call and consumes nothing, so later calls repeat earlier
// requests. A file that does not exist yet gives an empty list.
std::vector<HttpRequest> HttpStub::requests() const {
    std::vector<HttpRequest> out;
    std::ifstream in(dir_ / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        const auto j = nlohmann::json::parse(line);
        HttpRequest r;
        r.method = j["method"];
        r.target = j["target"];
        for (const auto& h : j["headers"]) r.headers.emplace_back(h[0], h[1]);
        r.body = bytes_from_latin1(j["body"].get<std::string>());
        out.push_back(std::move(r));
    }
    return out;
}

int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen number into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace vorn::test
