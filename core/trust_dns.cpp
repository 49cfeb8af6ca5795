#include "trust_dns.h"

#include <algorithm>
#include <vector>

#include "fs_util.h"
#include "path_text.h"
#include "settings.h"
#include "tailscale_install.h"
#include "text.h"

namespace vorn::core {

namespace {

const std::string kSuffix = settings::dns_suffix;

bool is_dotted_digits(const std::string& address) {
    if (address.empty()) return false;
    for (char c : address) {
        if (c != '.' && (c < '0' || c > '9')) return false;
    }
    return true;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

std::string macos_system_trust(const std::string& ca) {
    return std::string("security add-trusted-cert -d -r trustRoot -k ") + kMacSystemKeychain + " " +
           ca;
}

std::string linux_system_trust(const std::string& ca) {
    std::vector<std::string> rows;
    for (const AnchorRow& row : kLinuxAnchors) {
        rows.push_back(std::string("[ -d ") + row.folder + " ]; then install -m 0644 " + ca + " " +
                       row.folder + "/" + row.file_name + " && " + row.refresh);
    }
    return "if " + join(rows, "; elif ") + "; else trust anchor --store " + ca + "; fi" +
           " && { command -v certutil >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install "
           "-y -qq "
           "libnss3-tools >/dev/null 2>&1 || dnf install -y -q nss-tools >/dev/null 2>&1 || pacman "
           "-S --needed "
           "--noconfirm nss >/dev/null 2>&1 || true; }";
}

std::string macos_dns(const std::string& address) {
    const std::string file = macos_resolver_file();
    return "mkdir -p /etc/resolver && { [ ! -f " + file + " ] || grep -q '^" + kResolverMarker +
           "' " + file + " || cp " + file + " " + macos_resolver_backup() + "; } && printf '" +
           kResolverMarker + "\\nnameserver " + address + "\\n' > " + file;
}

Result<std::optional<std::string>> linux_dns(HostSystem& host, const std::string& address,
                                             TextSink& sink) {
    if (!systemd_resolved_running(host)) {
        VORN_TRY(sink.write("  WARNING: systemd-resolved is not running, so *." + kSuffix +
                            " is not sent to your server (" + address +
                            ") and sites will not open.\n"));
        VORN_TRY(sink.write(
            "  Turn it on and connect again (it may be masked, as on some VM images):\n"));
        VORN_TRY(sink.write(std::string("    ") + kTurnOnResolved + "\n"));
        VORN_TRY(sink.write(std::string("    ") + kLinkStubResolver + "\n"));
        VORN_TRY(sink.write("  Or send *." + kSuffix + " to " + address +
                            " in the resolver you use.\n"));
        return std::optional<std::string>();
    }
    if (!uses_systemd_resolved(host)) {
        VORN_TRY(sink.write("  WARNING: *." + kSuffix +
                            " is sent to your server through systemd-resolved, but this computer's "
                            "/etc/resolv.conf does not use it, so sites will not open.\n"));
        VORN_TRY(sink.write("  " + point_at_resolved_advice() + "\n"));
    }
    return std::optional<std::string>(
        "mkdir -p /etc/systemd/resolved.conf.d && printf '[Resolve]\\nDNS=" + address +
        "\\nDomains=~" + kSuffix + "\\n' > " + kResolvedDropIn +
        " && systemctl restart systemd-resolved");
}

std::string windows_dns(const std::string& address) {
    return std::string("Get-DnsClientNrptRule | Where-Object Comment -eq '") + kNrptComment +
           "' | Remove-DnsClientNrptRule -Force\n" + "Add-DnsClientNrptRule -Namespace '." +
           kSuffix + "' -NameServers '" + address + "' -Comment '" + kNrptComment +
           "'\nClear-DnsClientCache";
}

// The words of a line split at blanks and tabs.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

}  // namespace

std::string macos_resolver_file() {
    return "/etc/resolver/" + kSuffix;
}
std::string macos_resolver_backup() {
    return macos_resolver_file() + ".vorn-backup";
}

Result<std::string> build_trust_and_dns_script(HostSystem& host, Os os,
                                               const std::filesystem::path& ca_path,
                                               const std::string& address,
                                               bool leave_out_system_trust, TextSink& sink) {
    if (!is_dotted_digits(address))
        return CoreError::message("unexpected tailnet address: " + address);
    const std::string ca_text = utf8_from_path(ca_path);
    std::vector<std::string> parts;
    switch (os) {
        case Os::MacOs:
            if (!leave_out_system_trust)
                parts.push_back(macos_system_trust(quote_for_shell(ca_text)));
            parts.push_back(macos_dns(address));
            return join(parts, " && ");
        case Os::Linux: {
            if (auto packages = install_linux_tools(host, os)) parts.push_back(*packages);
            if (!leave_out_system_trust)
                parts.push_back(linux_system_trust(quote_for_shell(ca_text)));
            auto dns = linux_dns(host, address, sink);
            if (!dns) return dns.error();
            if (*dns) parts.push_back(**dns);
            return join(parts, " && ");
        }
        case Os::Windows: {
            const std::string ca = quote_powershell(ca_text);
            if (!leave_out_system_trust) {
                parts.push_back("certutil -addstore -f Root " + ca);
                parts.push_back(
                    "if ($LASTEXITCODE -ne 0) { throw 'certutil could not add the certificate to "
                    "the Root store' }");
            }
            parts.push_back(windows_dns(address));
            return join(parts, "\n");
        }
    }
    return CoreError::message("unknown platform");
}

std::optional<std::string> install_linux_tools(HostSystem& host, Os os) {
    if (os != Os::Linux) return std::nullopt;
    bool all = true;
    for (const char* tool : {"wl-paste", "wl-copy", "xclip", "certutil"}) {
        if (!command_exists(host, tool)) {
            all = false;
            break;
        }
    }
    if (all) return std::nullopt;
    return "(if command -v apt-get >/dev/null; then apt-get update -qq && "
           "DEBIAN_FRONTEND=noninteractive apt-get "
           "install -y -qq wl-clipboard xclip libnss3-tools; elif command -v dnf >/dev/null; then "
           "dnf install -y -q "
           "wl-clipboard xclip nss-tools; elif command -v zypper >/dev/null; then zypper "
           "--non-interactive install "
           "wl-clipboard xclip mozilla-nss-tools; elif command -v pacman >/dev/null; then pacman "
           "-S --needed "
           "--noconfirm wl-clipboard xclip nss; fi) || true";
}

Status warn_missing_clipboard_tools(HostSystem& host, Os os, TextSink& sink) {
    if (os != Os::Linux) return {};
    if (command_exists(host, "wl-paste") || command_exists(host, "xclip")) return {};
    return sink.write(
        "  Sending clipboard screenshots needs wl-clipboard or xclip, which could not be "
        "installed; install one "
        "with your package manager.\n");
}

bool systemd_resolved_running(HostSystem& host) {
    std::error_code ec;
    return std::filesystem::is_directory(path_from_utf8(host.system_path("/run/systemd/resolve")),
                                         ec);
}

std::string point_at_resolved_advice() {
    return std::string("point it at systemd-resolved with `") + kLinkStubResolver +
           "` (NetworkManager follows), then run vorn laptop connect again";
}

std::string turn_on_resolved_advice() {
    // The link alone would point the resolver at a stub that nothing serves.
    return std::string(
               "systemd-resolved is not running; turn it on (it may be masked, as on "
               "some VM images) with `") +
           kTurnOnResolved + "`, then `" + kLinkStubResolver +
           "`, and run vorn laptop connect again";
}

bool uses_systemd_resolved(HostSystem& host) {
    auto resolv = read_file(path_from_utf8(host.system_path("/etc/resolv.conf")));
    if (!resolv) return true;
    for (const auto& line : lines(*resolv)) {
        const auto w = words(line);
        if (w.size() >= 2 && w[0] == "nameserver" && w[1] == "127.0.0.53") return true;
    }
    auto nsswitch = read_file(path_from_utf8(host.system_path("/etc/nsswitch.conf")));
    if (!nsswitch) return false;
    const auto services = nsswitch_services(*nsswitch, "hosts");
    return std::find(services.begin(), services.end(), "resolve") != services.end();
}

std::vector<std::string> nsswitch_services(std::string_view text, std::string_view database) {
    // Read as the C library reads it: a '#' ends the line, white space may lead, the database
    // name ends at white space or ':', a service name at white space or '[', and a later line
    // for the same database replaces an earlier one.
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    std::vector<std::string> found;
    for (std::string_view line : lines(text)) {
        line = line.substr(0, line.find('#'));
        std::size_t i = 0;
        while (i < line.size() && space(line[i])) ++i;
        const std::size_t name_start = i;
        while (i < line.size() && !space(line[i]) && line[i] != ':') ++i;
        if (i == line.size() || i == name_start) continue;
        if (line.substr(name_start, i - name_start) != database) continue;
        while (i < line.size() && (space(line[i]) || line[i] == ':')) ++i;
        std::vector<std::string> services;
        while (i < line.size()) {
            if (space(line[i])) {
                ++i;
                continue;
            }
            if (line[i] == '[') {  // the actions of the service before
                const std::size_t close = line.find(']', i);
                if (close == std::string_view::npos) break;
                i = close + 1;
                continue;
            }
            const std::size_t start = i;
            while (i < line.size() && !space(line[i]) && line[i] != '[') ++i;
            services.emplace_back(line.substr(start, i - start));
        }
        found = std::move(services);
    }
    return found;
}

std::string build_dns_undo_script(Os os) {
    switch (os) {
        case Os::MacOs: {
            const std::string file = macos_resolver_file(), backup = macos_resolver_backup();
            return "if [ -f " + backup + " ]; then mv " + backup + " " + file + "; else rm -f " +
                   file + "; fi";
        }
        case Os::Linux:
            return std::string("rm -f ") + kResolvedDropIn +
                   " && (systemctl restart systemd-resolved || true)";
        case Os::Windows:
            return std::string("Get-DnsClientNrptRule | Where-Object Comment -eq '") +
                   kNrptComment + "' | Remove-DnsClientNrptRule -Force\nClear-DnsClientCache";
    }
    return "";
}

}  // namespace vorn::core
