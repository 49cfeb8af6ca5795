/*
 * Builds a plain-text health report by probing the tailnet, name resolution, an SSH login and
 * Mutagen, and separately lists a folder's visible subfolders. The report starts from the saved
 * laptop record, and the address found on the tailnet feeds both the Server line and the DNS test.
 * A record that cannot be loaded or an ssh call that returns an error ends the report; a failure
 * of the tailnet look-up, DNS or Mutagen becomes text in its own line.
 */
#include "connection_status.h"

#include "laptop_config.h"
#include "path_text.h"
#include "settings.h"
#include "share_settings.h"
#include "tailnet.h"
#include "text.h"
#include "trust_dns.h"

namespace vorn::core {

namespace {

// Without a server address the result is never "ok": a name that does resolve is then reported as
// not leading to the server.
std::string dns_value(HostSystem& host, Os os, const std::optional<std::string>& server_address) {
    const std::string suffix = settings::dns_suffix;
    const auto found = host.resolve_host("vorn-check." + suffix);
    if (server_address) {
        for (const auto& a : found) {
            if (a == *server_address) return "ok";
        }
    }
    if (!found.empty()) {
        std::string joined;
        for (const auto& a : found) joined += (joined.empty() ? "" : ", ") + a;
        return "*." + suffix + " resolves to " + joined + ", not the server";
    }
    // Tested before resolv.conf, so a stopped service gets the advice to turn it on first.
    if (os == Os::Linux && !systemd_resolved_running(host))
        return "*." + suffix + " does not resolve: " + turn_on_resolved_advice();
    if (os == Os::Linux && !uses_systemd_resolved(host))
        return "*." + suffix + " does not resolve: " + point_at_resolved_advice();
    return "*." + suffix + " does not resolve; run vorn laptop connect";
}

std::string code_sync_value(HostSystem& host) {
    auto run = host.run_output("mutagen", {"sync", "list", "vorn-code"}, std::nullopt);
    if (!run) return "Mutagen is not installed";
    if (!run->success) return "no session; run vorn laptop connect";
    for (const std::string& line : lines(run->stdout_text)) {
        const std::string t = trim(line);
        // The first status line wins: "Status: Watching for changes" loses its 7-character label
        // and gives "Watching for changes".
        if (t.size() >= 7 && t.starts_with("Status:")) return trim(std::string_view(t).substr(7));
    }
    return "running";
}

std::string sharing_value(HostSystem& host, const fs::path& home) {
    if (!sharing_enabled(home)) return "off";
    auto run = host.run_output("mutagen", {"sync", "list", "vorn-share"}, std::nullopt);
    return run && run->success ? "ok" : "no session; run vorn laptop sync";
}

}  // namespace

Result<std::string> laptop_status(HostSystem& host, const fs::path& home, Os os) {
    auto record = load_laptop_config(home);
    if (!record) return record.error();

    auto address = tailnet::find_server_on_tailnet(host, os, record->server);
    std::optional<std::string> server_address;
    std::string tailnet;
    if (address) {
        server_address = *address;
        tailnet = *address + ", online";
    } else {
        tailnet = address.error().text();
    }
    std::string report = "Server:     " + record->server + " (" + tailnet + ")\n";

    // BatchMode makes ssh fail instead of asking for a password, so the report cannot hang on a
    // prompt; the remote command does nothing, so its status reflects the login alone.
    auto login = host.run_output(
        "ssh", {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "vorn", "true"}, std::nullopt);
    if (!login) return login.error();
    report += std::string("SSH:        ") + (login->success ? "ok" : "cannot log in") + "\n";
    report += "DNS:        " + dns_value(host, os, server_address) + "\n";
    report += "File sync:  " + code_sync_value(host) + "\n";
    report += "Sharing:    " + sharing_value(host, home) + "\n";
    return report;
}

std::vector<std::string> visible_subdirs(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A folder that cannot be opened gives an empty list, and an error while advancing keeps the
    // names gathered so far.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // The separate error code lets one unreadable entry be skipped without ending the loop,
        // which stops on ec.
        if (!it->is_directory(type_ec) || type_ec) continue;
        const fs::path folder_name = it->path().filename();
        const std::string name = utf8_from_path(folder_name);
        // A name with no text of its own (not UTF-8; on Windows, an unpaired surrogate) is left
        // out: what would be shown names no folder.
        if (!is_valid_utf8(name) || path_from_utf8(name) != folder_name) continue;
        if (name.starts_with('.') || name.starts_with('_')) continue;
        names.push_back(name);
    }
    return names;
}

}  // namespace vorn::core
