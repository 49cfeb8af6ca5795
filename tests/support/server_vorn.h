#pragma once
// The server's own `vorn` command (tests/standins/server-vorn) on a test server: installed
// first on the PATH of every session, logging to and keeping state in the server home.

#include <string>
#include <vector>

#include "ssh_server.h"
#include "standins.h"

namespace vorn::test {

class ServerVorn {
  public:
    explicit ServerVorn(const SshServer& server);
    // Sets a behaviour switch of the stand-in (a file of its state folder).
    void set(const std::string& name, const std::string& value) const;
    std::vector<LoggedCall> calls() const;

  private:
    const SshServer& server_;
};

}  // namespace vorn::test
