#pragma once
// The set-up wizard's SSH step: send the laptop's key to the server unless it is let in
// already, and ask again whether it is.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cloud_api.h"
#include "host.h"
#include "result.h"
#include "ssh_access.h"

namespace vorn::core {

// What the two commands need from their neighbours: the app passes find_server_on_tailnet;
// the key goes to the cloud API's upload_ssh_key unless a test says otherwise.
struct SshSetupServices {
    ServerFinder find_server;
    std::function<Result<std::string>(HostSystem&, Os, const fs::path& config_dir,
                                      std::uint64_t server_id, std::string_view public_key)>
        upload_key = upload_ssh_key;
};

// "ready" when the laptop already logs in; otherwise the state the service gives for the
// uploaded key. `id` is the server's id at the cloud API, `server` its tailnet name.
Result<std::string> setup_ssh(HostSystem& host, Os os, std::uint64_t id, const std::string& server,
                              const SshSetupServices& services);
Result<bool> setup_ssh_ready(HostSystem& host, Os os, const std::string& server,
                             const SshSetupServices& services);

}  // namespace vorn::core
