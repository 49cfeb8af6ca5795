/*
 * Joins the wizard's commands to the real tailnet: the state is read and turned into JSON, and the
 * SSH commands run the core's functions with the services built here.
 */
#include "tailnet_commands.h"

#include "ssh_setup.h"
#include "tailnet.h"

namespace vorn::core::app {
namespace {

// Only the finder is set; upload_key keeps its default, which sends the key to the cloud API.
SshSetupServices tailnet_services() {
    SshSetupServices services;
    services.find_server = [](HostSystem& host, Os os, const std::string& name) {
        return tailnet::find_server_on_tailnet(host, os, name);
    };
    return services;
}

}  // namespace

Result<nlohmann::ordered_json> setup_tailnet(HostSystem& host, Os os) {
    auto state = tailnet::read_tailnet_state(host, os);
    if (!state) return state.error();
    return tailnet::tailnet_state_json(*state);
}

Result<std::string> setup_ssh(HostSystem& host, Os os, std::uint64_t id,
                              const std::string& server) {
    // The qualifier names the core's function of the same name, which takes the services as a
    // fifth argument.
    return core::setup_ssh(host, os, id, server, tailnet_services());
}

Result<bool> setup_ssh_ready(HostSystem& host, Os os, const std::string& server) {
    return core::setup_ssh_ready(host, os, server, tailnet_services());
}

}  // namespace vorn::core::app
