#pragma once
// Variants of the real Tailscale status fixture for tests: the real output with a few peers
// changed, so every field the tool really prints is still there.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorn::test {

// The running-tailnet fixture changed by `edit`, printed as the tool prints it.
std::string tailscale_status_with(const std::function<void(nlohmann::ordered_json&)>& edit);
// The peer whose map key begins with `key_prefix` ("nodekey:5cc5" is the server).
nlohmann::ordered_json& tailnet_peer(nlohmann::ordered_json& status, std::string_view key_prefix);
// A copy of the server's peer under `key`, with its own DNS name, address 100.99.1.2 and state.
void add_server_like_peer(nlohmann::ordered_json& status, const std::string& key,
                          const std::string& dns_name, bool online);

}  // namespace vorn::test
