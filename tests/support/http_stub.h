#pragma once
// A scripted HTTP server on 127.0.0.1 (a kernel-chosen port) for the length of a test: it
// answers the replies the test sets, in turn, and records every request byte for byte.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace vorn::test {

// Starts a test server script with Debian's python3 and returns the port it prints first.
std::string start_python_server(const std::vector<std::string>& args, pid_t* pid,
                                const std::string& what);
void stop_server(pid_t& pid);

struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

struct HttpRequest {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;                                          // raw bytes
    // Every value of a header, its name compared without regard to case.
    std::vector<std::string> header(const std::string& name) const;
};

class HttpStub {
  public:
    HttpStub();
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    // "http://127.0.0.1:PORT"
    const std::string& base() const { return base_; }
    // The n-th request gets the n-th reply; the last one repeats.
    void replies(const std::vector<HttpReply>& replies) const;
    std::vector<HttpRequest> requests() const;

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string base_;
};

// A loopback port on which nothing listens (bound, then closed again).
int closed_port();

}  // namespace vorn::test
