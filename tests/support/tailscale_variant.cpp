/*
 * Parses the status fixture, lets a test edit the JSON tree in place and prints it again. The
 * ordered JSON type keeps the keys in the fixture's order.
 */
#include "tailscale_variant.h"

#include <stdexcept>

#include "temp_dir.h"

namespace vorn::test {

std::string tailscale_status_with(const std::function<void(nlohmann::ordered_json&)>& edit) {
    auto status = nlohmann::ordered_json::parse(read_text(fixture("tailscale-status.json")));
    edit(status);
    return status.dump(2);
}

nlohmann::ordered_json& tailnet_peer(nlohmann::ordered_json& status, std::string_view key_prefix) {
    for (auto& [key, value] : status["Peer"].items()) {
        // Position 0 makes this a prefix test. The reference points into status, so edits through
        // it change the document.
        if (key.rfind(key_prefix, 0) == 0) return value;
    }
    throw std::runtime_error("the fixture has no peer " + std::string(key_prefix));
}

void add_server_like_peer(nlohmann::ordered_json& status, const std::string& key,
                          const std::string& dns_name, bool online) {
    // This is a copy, so the server's own entry stays unchanged when the fields below are
    // replaced.
    nlohmann::ordered_json peer = tailnet_peer(status, "nodekey:5cc5");
    peer["PublicKey"] = key;
    peer["DNSName"] = dns_name;
    peer["TailscaleIPs"] = nlohmann::ordered_json::array({"100.99.1.2", "fd7a:115c:a1e0::99"});
    peer["Online"] = online;
    status["Peer"][key] = peer;
}

}  // namespace vorn::test
