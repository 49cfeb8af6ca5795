#include "disconnect_flow.h"

#include "elevation.h"
#include "folders.h"
#include "ssh_access.h"
#include "sync_lock.h"
#include "trust_dns.h"

namespace vorn::core {

void terminate_sync_sessions(HostSystem& host, const fs::path& home) {
    // Under the sync lock, so a concurrent apply cannot create a session behind our back.
    // A lock that cannot be had does not stop the terminations: they are wanted either way.
    auto lock = SyncLock::acquire(config_dir(home));
    for (const char* name : {"vorn-code", "vorn-share", "vorn-share-out", "vorn-shots"}) {
        (void)host.run_output("mutagen", {"sync", "terminate", name}, std::nullopt);
    }
}

Status disconnect_laptop(HostSystem& host, const fs::path& home, Os os, Elevation elevation,
                         TextSink& sink) {
    terminate_sync_sessions(host, home);
    auto removed = run_elevated(elevation, host, build_dns_undo_script(os));
    if (!removed) return removed.error();
    VORN_TRY(remove_ssh_block(home));
    std::error_code ignored;
    fs::remove(config_dir(home) / "laptop.json", ignored);
    // A refused prompt leaves the route in place; say so rather than report a clean undo.
    if (!*removed) {
        VORN_TRY(
            sink.write("Note: the DNS routing is still in place; run vorn laptop disconnect again "
                       "and approve the prompt to remove "
                       "it.\n"));
    }
    return sink.write(
        "Disconnected. Your files stay on both sides; the certificate stays trusted.\n");
}

}  // namespace vorn::core
