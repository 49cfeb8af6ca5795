#pragma once
// The laptop reaches its server only over the user's tailnet. This asks the Tailscale tool
// for the tailnet's status and turns the server's name into its IPv4 tailnet address, or
// into an error that tells the user what to fix. Nothing here changes the tailnet.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host.h"
#include "json_reader.h"
#include "result.h"

namespace vorn::core::tailnet {

// One other machine of the tailnet, as the tool reports it.
struct Peer {
    std::string host_name;                   // HostName
    std::string dns_name;                    // DNSName, e.g. "vorn.example.ts.net."
    std::vector<std::string> tailscale_ips;  // TailscaleIPs
    bool online = false;                     // Online
};

// The part of the tool's status the laptop reads.
struct Status {
    std::string backend_state;                        // BackendState; only "Running" is up
    std::optional<std::map<std::string, Peer>> peer;  // Peer, keyed as the tool keys them
};

void read_into(JsonReader& r, Peer& out);
void read_into(JsonReader& r, Status& out);

// The DNS name up to its first dot: the name the system shows and matches a server by.
std::string short_name(const Peer& peer);
// The first tailnet address that holds a dot (IPv6 ones hold none).
std::optional<std::string> ipv4_address(const Peer& peer);

// The status from the tool's output; the error is the reader's text.
Result<Status> parse_tailscale_status(std::string_view bytes);

// Runs "tailscale status --json" (on macOS and Windows, the app's own copy when that fails).
// None when the tool is missing or said nothing; "cannot read 'tailscale status': ..." when
// what it said is not a status. With none, `not_running` is set when a tool was there but
// failed without a status, its daemon not answering: to that tool's standard error, trimmed.
Result<std::optional<Status>> tailscale_status(HostSystem& host, Os os,
                                               std::optional<std::string>* not_running = nullptr);

// The first peer in key order whose short name or host name equals `name` (ASCII case
// ignored), or one of whose addresses is `name` exactly; none when no peer matches.
const Peer* find_peer(const Status& status, std::string_view name);
std::string unknown_machine_error(const Status& status, std::string_view name);

// The server's IPv4 tailnet address, checked to be digits and dots.
Result<std::string> find_server_on_tailnet(HostSystem& host, Os os, std::string_view name);

// What the set-up wizard shows of the tailnet.
struct TailnetState {
    enum class Kind { Missing, LoggedOut, Running };
    Kind state = Kind::Missing;
    std::string backend;                              // LoggedOut: the BackendState as read
    std::vector<std::pair<std::string, bool>> peers;  // Running: (short name, online), sorted
};

Result<TailnetState> read_tailnet_state(HostSystem& host, Os os);
// {"state":"missing"}, {"state":"logged_out","backend":...} or
// {"state":"running","peers":[[name,online],...]}, keys in that order.
nlohmann::ordered_json tailnet_state_json(const TailnetState& state);

}  // namespace vorn::core::tailnet
