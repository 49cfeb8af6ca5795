#include "status_setup.h"

#include <cstdio>
#include <filesystem>

#include "measure.h"
#include "ssh_server.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::bench {

int status_bench(const std::string& vorn, int runs) {
    // A machine that cannot run the server is skipped with status 0; a failed connect further down
    // returns 1.
    if (const auto why = test::SshServer::why_unavailable(); !why.empty()) {
        std::printf("vorn laptop status: not measured (%s)\n", why.c_str());
        return 0;
    }
    test::SshServer server;
    test::Standins standins({"tailscale", "mutagen", "sudo"});
    server.use_tailscale(standins);
    standins.set("sudo-mode", "record");
    core::SystemHost host;
    const auto key = server.laptop_home() / ".ssh" / "id_ed25519";
    // ssh-keygen is given a full path, and the folder in it has to exist before the key can be
    // written.
    std::filesystem::create_directories(key.parent_path());
    (void)host.run_output("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()},
                          std::nullopt);
    // ssh-keygen writes the public half beside the private key, here id_ed25519.pub.
    server.authorize(test::read_text(key.string() + ".pub"));
    auto connect = host.run_output(vorn, {"laptop", "connect"}, std::nullopt);
    if (!connect || !connect->success) {
        std::printf("vorn laptop status: not measured (connect failed: %s)\n",
                    connect ? connect->stderr_text.c_str() : "cannot start");
        return 1;
    }
    const auto status = repeat({vorn, "laptop", "status"}, runs);
    // The same report's child programs, run alone one after another.
    const auto children =
        repeat_sequence({{"tailscale", "status", "--json"},
                         {"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "vorn", "true"},
                         {"mutagen", "sync", "list", "vorn-code"},
                         {"mutagen", "sync", "list", "vorn-share"}},
                        runs);
    // Both figures come from the same number of samples. If the command takes 120 ms and its
    // children 100 ms, the time ratio prints as x1.20.
    print_ratio("vorn laptop status", status, "its child programs alone", children);
    return 0;
}

}  // namespace vorn::bench
