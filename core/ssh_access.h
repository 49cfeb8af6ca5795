#pragma once
// The laptop's way in to its server over SSH: its key pair, the marked host block for the
// alias `vorn` at the top of ~/.ssh/config, and the probe whether the server lets it in.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "host.h"
#include "result.h"

namespace vorn::core {

namespace fs = std::filesystem;

inline constexpr std::string_view ssh_block_start = "# >>> vorn >>>";
inline constexpr std::string_view ssh_block_end = "# <<< vorn <<<";

// The public key of the first pair found in ~/.ssh (id_ed25519, id_ecdsa, id_rsa), trimmed;
// without one, a new id_ed25519 pair made by ssh-keygen.
Result<std::string> ensure_ssh_key(HostSystem& host, const fs::path& home);

// The lines of the block for the alias `vorn` at `address`.
std::string ssh_block(std::string_view address);
// The configuration without the marked block, every kept line ended by a line feed (one
// whose text ends in a carriage return keeps its own ending) and no line feeds at the start.
// Applied again to its own result it changes nothing. Works on bytes: the file need not be
// UTF-8.
std::string remove_marked_block(std::string_view text);

// Puts the block at the top of ~/.ssh/config, replacing an older one and keeping every other
// byte of the user's configuration. The file is replaced atomically; see the source for the
// rules on modes and links.
Status write_ssh_block(const fs::path& home, std::string_view address);
// Takes the block out of ~/.ssh/config; without the file nothing happens.
Status remove_ssh_block(const fs::path& home);

// Whether `ssh` logs in as dev at the address, without asking anything (10 s to connect).
// Only an ssh that cannot be started is an error.
Result<bool> ssh_login_works(HostSystem& host, std::string_view address);

// Turns a server name into its IPv4 tailnet address: find_server_on_tailnet, which tailnet
// discovery provides; passed in so this file does not depend on it.
using ServerFinder = std::function<Result<std::string>(HostSystem&, Os, const std::string&)>;
// Finds the server on the tailnet, then probes the login at its address directly, so the
// answer does not depend on the host block. The finder's error comes back unchanged.
Result<bool> check_ssh_login(HostSystem& host, Os os, const std::string& server,
                             const ServerFinder& find);

}  // namespace vorn::core
