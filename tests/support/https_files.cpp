#include "https_files.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "system_host.h"
#include "text.h"

extern char** environ;

namespace vorn::test {

HttpsFiles::HttpsFiles() {
    std::filesystem::create_directories(root());
    core::SystemHost host;
    const std::string key = (dir_ / "key.pem").string();
    auto made =
        host.run_output("openssl",
                        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                         "-nodes", "-keyout", key, "-subj", "/CN=127.0.0.1", "-days", "2",
                         "-addext", "subjectAltName=IP:127.0.0.1", "-out", ca().string()},
                        std::nullopt);
    if (!made || !made->success) throw std::runtime_error("openssl could not make a certificate");

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string python = "/usr/bin/python3";
    std::string script = (source_dir() / "tests" / "https_files.py").string();
    std::string served = root().string(), cert = ca().string(), log = (dir_ / "log").string();
    char* argv[] = {
        python.data(), script.data(), served.data(), cert.data(), const_cast<char*>(key.c_str()),
        log.data(),    nullptr};
    const int rc = ::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start python3");
    }
    std::string port;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') port += c;
    ::close(fds[0]);
    if (port.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the HTTPS server did not start");
    }
    base_ = "https://127.0.0.1:" + port;
}

HttpsFiles::~HttpsFiles() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::vector<std::string> HttpsFiles::requests() const {
    std::error_code ec;
    if (!std::filesystem::exists(dir_ / "log", ec)) return {};
    std::vector<std::string> out;
    for (auto& line : core::lines(read_text(dir_ / "log")))
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace vorn::test
