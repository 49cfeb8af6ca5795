#pragma once
// The system-wide half of trusting the environments' certificate authority and sending the
// environments' DNS suffix to the server: the one elevated script of the connect flow, the
// DNS undo script of disconnecting, and the Linux resolver checks behind their warnings.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::core {

// Names other flows rely on to find and remove what the connect flow set up.
inline constexpr const char* kResolverMarker = "# vorn";
inline constexpr const char* kResolvedDropIn = "/etc/systemd/resolved.conf.d/vorn.conf";
inline constexpr const char* kMacSystemKeychain = "/Library/Keychains/System.keychain";
inline constexpr const char* kNrptComment = "vorn";
// "/etc/resolver/{suffix}" and its backup, the same path followed by ".vorn-backup".
std::string macos_resolver_file();
std::string macos_resolver_backup();

// Linux trust anchor folders, tried in this order; the first that exists is used.
struct AnchorRow {
    const char* folder;
    const char* file_name;
    const char* refresh;
};
inline constexpr std::array<AnchorRow, 4> kLinuxAnchors{{
    {"/usr/local/share/ca-certificates", "vorn-environment-ca.crt", "update-ca-certificates"},
    {"/etc/pki/ca-trust/source/anchors", "vorn-environment-ca.pem", "update-ca-trust"},
    {"/etc/pki/trust/anchors", "vorn-environment-ca.pem", "update-ca-certificates"},
    {"/etc/ca-certificates/trust-source/anchors", "vorn-environment-ca.crt",
     "trust extract-compat"},
}};

// The script that trusts the certificate system-wide (unless left out), routes the suffix to
// `address` and, on Linux, installs missing clipboard and certificate tools. The Linux
// resolver warnings are written to the sink while it is built; nothing is run.
// `address` is an IPv4 tailnet address and goes into the script unquoted, so anything but
// digits and dots is refused.
Result<std::string> build_trust_and_dns_script(HostSystem& host, Os os,
                                               const std::filesystem::path& ca_path,
                                               const std::string& address,
                                               bool leave_out_system_trust, TextSink& sink);

// The package part of the Linux script; none elsewhere or when every tool is there.
std::optional<std::string> install_linux_tools(HostSystem& host, Os os);

// On Linux, tells the user when neither wl-paste nor xclip is there.
Status warn_missing_clipboard_tools(HostSystem& host, Os os, TextSink& sink);

inline constexpr const char* kTurnOnResolved =
    "sudo systemctl unmask systemd-resolved && sudo systemctl enable --now systemd-resolved";
inline constexpr const char* kLinkStubResolver =
    "sudo ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf";
// Whether systemd-resolved runs: its runtime folder exists.
bool systemd_resolved_running(HostSystem& host);
// What to do when resolv.conf bypasses a running systemd-resolved, and when it does not run.
std::string point_at_resolved_advice();
std::string turn_on_resolved_advice();

// Whether name lookups go through systemd-resolved: the stub listener in resolv.conf or
// "resolve" on the hosts: line of nsswitch.conf. An unreadable resolv.conf counts as yes.
bool uses_systemd_resolved(HostSystem& host);
// The services of `database`'s line in an nsswitch.conf text; empty when it has none, and when
// the C library would not use the file at all.
std::vector<std::string> nsswitch_services(std::string_view text, std::string_view database);

// The elevated script that removes the DNS route again.
std::string build_dns_undo_script(Os os);

}  // namespace vorn::core
