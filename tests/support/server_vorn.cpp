#include "server_vorn.h"

#include <filesystem>

#include "temp_dir.h"

namespace vorn::test {

namespace fs = std::filesystem;

// create_symlink throws if the name is taken, so each server can have only one ServerVorn.
ServerVorn::ServerVorn(const SshServer& server) : server_(server) {
    fs::create_symlink(source_dir() / "tests" / "standins" / "server-vorn",
                       server.server_bin() / "vorn");
    server.make_server_dir(".standin/state");
}

void ServerVorn::set(const std::string& name, const std::string& value) const {
    server_.write_server_file(".standin/state/" + name, value);
}

std::vector<LoggedCall> ServerVorn::calls() const {
    return read_logged_calls(server_.server_home() / ".standin" / "calls.log");
}

}  // namespace vorn::test
