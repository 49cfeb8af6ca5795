/*
 * Probes the login first, and only when it is refused makes sure of a key and uploads it; an error
 * at one step ends the set-up there. The re-check is the same probe alone and changes no key.
 */
#include "ssh_setup.h"

#include "folders.h"

namespace vorn::core {

Result<std::string> setup_ssh(HostSystem& host, Os os, std::uint64_t id, const std::string& server,
                              const SshSetupServices& services) {
    const auto home = home_folder();
    if (!home) return home.error();
    auto works = check_ssh_login(host, os, server, services.find_server);
    if (!works) return works.error();
    // False is not an error: it means the key still has to be sent.
    if (*works) return std::string("ready");
    auto key = ensure_ssh_key(host, *home);
    if (!key) return key.error();
    return services.upload_key(host, os, config_dir(*home), id, *key);
}

Result<bool> setup_ssh_ready(HostSystem& host, Os os, const std::string& server,
                             const SshSetupServices& services) {
    return check_ssh_login(host, os, server, services.find_server);
}

}  // namespace vorn::core
