/*
 * Serves a temporary folder through a Python child process, over HTTPS with a throwaway
 * certificate or over plain HTTP. The constructor creates the folder, makes the certificate if
 * needed, and starts the server last, because the script is given their paths. The server writes
 * its requests to a log file, which requests() reads back.
 */
#include "https_files.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "http_stub.h"
#include "system_host.h"
#include "text.h"

extern char** environ;

namespace vorn::test {

HttpsFiles::HttpsFiles(Scheme scheme) {
    std::filesystem::create_directories(root());
    const std::string script = (source_dir() / "tests" / "https_files.py").string();
    // The script takes the same arguments for both schemes, with "-" in place of the certificate
    // and key paths.
    if (scheme == Scheme::Http) {
        const std::string port = start_python_server(
            {script, root().string(), "-", "-", (dir_ / "log").string()}, &pid_, "the HTTP server");
        base_ = "http://127.0.0.1:" + port;
        return;
    }
    core::SystemHost host;
    const std::string key = (dir_ / "key.pem").string();
    auto made =
        host.run_output("openssl",
                        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                         "-nodes", "-keyout", key, "-subj", "/CN=127.0.0.1", "-days", "2",
                         "-addext", "subjectAltName=IP:127.0.0.1", "-out", ca().string()},
                        std::nullopt);
    // Covers both an openssl that could not be run and one that ran but failed.
    if (!made || !made->success) throw std::runtime_error("openssl could not make a certificate");

    const std::string port =
        start_python_server({script, root().string(), ca().string(), key, (dir_ / "log").string()},
                            &pid_, "the HTTPS server");
    base_ = "https://127.0.0.1:" + port;
}

HttpsFiles::~HttpsFiles() {
    stop_server(pid_);
}

std::vector<std::string> HttpsFiles::requests() const {
    std::error_code ec;
    // Without a log there have been no requests, so this is an empty list and not an error.
    if (!std::filesystem::exists(dir_ / "log", ec)) return {};
    std::vector<std::string> out;
    for (auto& line : core::lines(read_text(dir_ / "log")))
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace vorn::test
