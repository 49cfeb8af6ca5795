#include "trust_dns.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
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

// The lines the C library reads from a file: each with its line feed, which is dropped here;
// a last line without one is read too when `unterminated_last` says so.
std::vector<std::string_view> c_library_lines(std::string_view text, bool unterminated_last) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            if (unterminated_last) out.push_back(text);
            break;
        }
        out.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return out;
}

// The C library's strtoul with base 0 on text that starts with a digit: "0x" and hex
// digits, "0" and octal digits, or decimal digits; where it stops, and the value (saturated).
std::size_t read_c_number(std::string_view text, std::uint64_t& value) {
    const auto digit_value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
        return 99;
    };
    unsigned base = 10;
    std::size_t i = 0;
    if (text[0] == '0') {
        base = 8;
        if (text.size() > 2 && (text[1] | 0x20) == 'x' && digit_value(text[2]) < 16) {
            base = 16;
            i = 2;
        }
    }
    value = 0;
    for (; i < text.size() && digit_value(text[i]) < static_cast<int>(base); ++i)
        value = std::min<std::uint64_t>(value * base + digit_value(text[i]), 1ULL << 40);
    return i;
}

// The address as the C library's exact inet_aton reads the whole text: one to four numbers
// with dots between, the last filling the bytes left ("127.1" is 127.0.0.1).
std::optional<std::uint32_t> inet_aton_exact(std::string_view text) {
    std::uint32_t parts[4] = {};
    std::size_t count = 0;
    std::uint64_t value = 0;
    for (;;) {
        if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
        const std::size_t used = read_c_number(text, value);
        text.remove_prefix(used);
        if (text.empty()) break;
        if (text[0] != '.' || count == 3 || value > 0xff) return std::nullopt;
        parts[count++] = static_cast<std::uint32_t>(value);
        text.remove_prefix(1);
    }
    const std::uint64_t room = count == 0 ? 0xffffffffULL : (1ULL << (8 * (4 - count))) - 1;
    if (value > room) return std::nullopt;
    std::uint32_t address = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < count; ++i) address |= parts[i] << (24 - 8 * i);
    return address;
}

// Whether inet_pton reads the text as four strict decimal bytes.
bool inet_pton4(std::string_view text) {
    int octets = 0;
    bool digit_seen = false;
    unsigned value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (digit_seen && value == 0) return false;  // no leading zeros
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255) return false;
            if (!digit_seen && ++octets > 4) return false;
            digit_seen = true;
        } else if (c == '.' && digit_seen && octets < 4) {
            digit_seen = false;
            value = 0;
        } else {
            return false;
        }
    }
    return octets == 4 && digit_seen;
}

// Whether inet_pton reads the text as an IPv6 address.
bool inet_pton6(std::string_view text) {
    if (text.empty() || (text[0] == ':' && !text.starts_with("::"))) return false;
    if (text[0] == ':') text.remove_prefix(1);
    std::size_t bytes = 0, digits = 0;
    bool gap = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
            if (++digits > 4) return false;
        } else if (c == ':') {
            if (digits == 0) {
                if (gap) return false;
                gap = true;
                continue;
            }
            if (i + 1 == text.size() || bytes + 2 > 16) return false;
            bytes += 2;
            digits = 0;
        } else if (c == '.' && bytes + 4 <= 16) {
            const std::size_t start = text.rfind(':', i) + 1;  // rfind gives npos + 1 == 0
            if (!inet_pton4(text.substr(start))) return false;
            bytes += 4;
            digits = 0;
            break;
        } else {
            return false;
        }
    }
    if (digits > 0) {
        if (bytes + 2 > 16) return false;
        bytes += 2;
    }
    return gap ? bytes < 16 : bytes == 16;
}

// The name servers of a resolv.conf that the C library asks, as it reads them: "nameserver"
// in the first column and a blank or tab after it, the address up to the next blank, tab or
// line end, and only the first three that read as an address (a fourth is never asked).
std::vector<std::optional<std::uint32_t>> asked_name_servers(std::string_view text) {
    constexpr std::size_t kMostAsked = 3;
    std::vector<std::optional<std::uint32_t>> servers;  // nullopt: an IPv6 one
    for (std::string_view line : c_library_lines(text, true)) {
        line = line.substr(0, line.find('\0'));  // the library reads each line as a C string
        constexpr std::string_view key = "nameserver";
        if (!line.starts_with(key) || line.size() == key.size() ||
            (line[key.size()] != ' ' && line[key.size()] != '\t'))
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
        line = line.substr(0, line.find_first_of(" \t"));
        if (line.empty()) continue;
        if (auto v4 = inet_aton_exact(line)) {
            servers.emplace_back(v4);
        } else if (inet_pton6(line.substr(0, line.find('%')))) {
            servers.emplace_back(std::nullopt);
        }
        if (servers.size() == kMostAsked) break;
    }
    return servers;
}

// The C library's isspace in the C locale.
bool c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The databases of the C library's nsswitch.conf; lines for any other name are skipped unread.
constexpr std::string_view kNssDatabases[] = {
    "aliases",    "ethers",   "group",    "group_compat", "gshadow",       "hosts",
    "initgroups", "netgroup", "networks", "passwd",       "passwd_compat", "protocols",
    "publickey",  "rpc",      "services", "shadow",       "shadow_compat"};

// The services of one nsswitch.conf line after its database name, as the C library reads
// them: a name up to white space or '[', each optionally followed by a block of criteria
// "[" "!"? STATUS "=" ACTION ... "]". A '[' where a name should start (a second block in a row)
// ends the list; nullopt for a block the library cannot read.
std::optional<std::vector<std::string>> nss_service_list(std::string_view line) {
    std::vector<std::string> services;
    std::size_t i = 0;
    const auto at = [&] { return i < line.size() ? line[i] : '\0'; };
    const auto skip_space = [&] {
        while (i < line.size() && c_space(line[i])) ++i;
    };
    const auto word = [&] {
        const std::size_t start = i;
        while (i < line.size() && !c_space(line[i]) && line[i] != '=' && line[i] != ']') ++i;
        return line.substr(start, i - start);
    };
    const auto one_of = [](std::string_view w, std::initializer_list<std::string_view> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view n) { return equal_ignoring_case(w, n); });
    };
    for (;;) {
        skip_space();
        if (i == line.size()) return services;
        const std::size_t start = i;
        while (i < line.size() && !c_space(line[i]) && line[i] != '[') ++i;
        if (i == start) return services;
        services.emplace_back(line.substr(start, i - start));
        skip_space();
        if (at() != '[') continue;
        ++i;
        skip_space();
        do {
            if (at() == '!') ++i;
            if (!one_of(word(), {"SUCCESS", "UNAVAIL", "NOTFOUND", "TRYAGAIN"}))
                return std::nullopt;
            skip_space();
            if (at() != '=') return std::nullopt;
            ++i;
            skip_space();
            if (!one_of(word(), {"RETURN", "CONTINUE", "MERGE"})) return std::nullopt;
            skip_space();
        } while (at() != ']');
        ++i;
    }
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
    constexpr std::uint32_t kStubListener = 0x7f000035;  // 127.0.0.53
    for (const auto& server : asked_name_servers(*resolv))
        if (server == kStubListener) return true;
    auto nsswitch = read_file(path_from_utf8(host.system_path("/etc/nsswitch.conf")));
    if (!nsswitch) return false;
    const auto services = nsswitch_services(*nsswitch, "hosts");
    return std::find(services.begin(), services.end(), "resolve") != services.end();
}

std::vector<std::string> nsswitch_services(std::string_view text, std::string_view database) {
    // Read as the C library reads it: white space may lead, the database name ends at white
    // space or ':', a later line for the same database replaces an earlier one, a '#' is no
    // comment but part of a name, a NUL ends a line, and a last line without a line feed is
    // not read at all. A line of a database the library knows whose services it cannot read
    // drops the whole file: no database then has a service.
    std::vector<std::string> found;
    for (std::string_view whole : c_library_lines(text, false)) {
        const std::size_t nul = whole.find('\0');
        // The library's line keeps its line feed, which is white space, unless a NUL came first.
        const std::string line = nul == std::string_view::npos ? std::string(whole) + "\n"
                                                               : std::string(whole.substr(0, nul));
        std::size_t i = 0;
        while (i < line.size() && c_space(line[i])) ++i;
        const std::size_t name_start = i;
        while (i < line.size() && !c_space(line[i]) && line[i] != ':') ++i;
        if (i == line.size() || i == name_start) continue;
        const std::string_view name = std::string_view(line).substr(name_start, i - name_start);
        while (i < line.size() && (c_space(line[i]) || line[i] == ':')) ++i;
        if (std::find(std::begin(kNssDatabases), std::end(kNssDatabases), name) ==
            std::end(kNssDatabases))
            continue;
        auto services = nss_service_list(std::string_view(line).substr(i));
        if (!services) return {};
        if (name == database) found = std::move(*services);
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
