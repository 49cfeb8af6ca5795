#pragma once
// A folder served over HTTPS on 127.0.0.1 (a kernel-chosen port) for the length of a test,
// with a certificate for 127.0.0.1 made at start; clients trust it through ca(). Served over
// plain HTTP on request, for clients that must also accept that.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vorn::test {

class HttpsFiles {
  public:
    enum class Scheme { Https, Http };
    explicit HttpsFiles(Scheme scheme = Scheme::Https);
    ~HttpsFiles();
    HttpsFiles(const HttpsFiles&) = delete;
    HttpsFiles& operator=(const HttpsFiles&) = delete;

    // "https://127.0.0.1:PORT" ("http://" for Scheme::Http)
    const std::string& base() const { return base_; }
    // The served folder: files put here are served under their relative path.
    std::filesystem::path root() const { return dir_ / "root"; }
    // The server's self-signed certificate.
    std::filesystem::path ca() const { return dir_ / "cert.pem"; }
    // The paths requested so far, in order.
    std::vector<std::string> requests() const;

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string base_;
};

}  // namespace vorn::test
