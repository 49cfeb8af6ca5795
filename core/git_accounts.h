#pragma once
// Git accounts, keys and trusted hosts kept by the server's own command, driven over SSH.
// Every value the user typed is quoted for the remote shell; a token goes on standard input.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "result.h"

namespace vorn::core {

struct TokenCredential {
    std::string user;
    std::string token;
};

// Runs one server command: its trimmed output, or its trimmed error less a leading "vorn: ".
Result<std::string> git_over_ssh(HostSystem& system, const std::string& command,
                                 const std::optional<std::string>& input = std::nullopt);

Result<std::string> add_git_account(HostSystem& system, const std::string& name,
                                    const std::string& git_host,
                                    const std::vector<std::string>& owners,
                                    const std::optional<TokenCredential>& credential);
Result<std::string> remove_git_account(HostSystem& system, const std::string& name);
// The first line of the server's default public key.
Result<std::string> read_git_key(HostSystem& system);
Result<std::string> test_git_access(HostSystem& system, const std::string& url, bool write);
Result<std::string> trust_git_host(HostSystem& system, const std::string& git_host,
                                   const std::string& fingerprint);
// Whatever JSON the server prints, unchanged.
Result<nlohmann::ordered_json> read_git_status(HostSystem& system);

}  // namespace vorn::core
