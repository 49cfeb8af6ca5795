/*
 * Runs the Tailscale command-line tool, parses the JSON it prints and draws two answers from it:
 * the address of one named server, or a summary of the tailnet for the wizard. Both go through
 * tailscale_status, which settles which program's output counts and hands back a Status, nothing,
 * or an error. The server lookup then narrows that Status step by step, from backend state to peer
 * to address, and stops at the first check that fails with a message for the user. The summary
 * skips the matching and lists the peers by short name. No state is kept between calls, so each
 * one runs the tool again.
 */
#include "tailnet.h"

#include <algorithm>

#include "settings.h"
#include "text.h"

namespace vorn::core::tailnet {
namespace {

// Both the tool on PATH and the copy at a fixed path get these arguments, so one parser reads
// either output.
const Args status_args{"status", "--json"};
constexpr const char* macos_app_tool = "/Applications/Tailscale.app/Contents/MacOS/Tailscale";
constexpr const char* windows_tool = "C:\\Program Files\\Tailscale\\tailscale.exe";

// Maps A to Z by hand, so the locale has no say and the bytes of a UTF-8 sequence stay as they
// are.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because std::equal walks the length of `a` and would run past the
// end of a shorter `b`.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool matches(const Peer& peer, std::string_view name) {
    return ascii_iequal(short_name(peer), name) || ascii_iequal(peer.host_name, name) ||
           std::find(peer.tailscale_ips.begin(), peer.tailscale_ips.end(), name) !=
               peer.tailscale_ips.end();
}

// The separator goes before each item but the first; an empty list gives an empty string, so
// unknown_machine_error puts "none" in its place.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

}  // namespace

// A field that is absent keeps the default from Peer, so a peer without "Online" counts as
// offline.
void read_into(JsonReader& r, Peer& out) {
    r.read_record(
        "struct Peer",
        {optional_field("HostName", out.host_name), optional_field("DNSName", out.dns_name),
         optional_field("TailscaleIPs", out.tailscale_ips), optional_field("Online", out.online)});
}

// BackendState is required because the callers decide by it before they look at any peer.
void read_into(JsonReader& r, Status& out) {
    r.read_record("struct Status", {required_field("BackendState", out.backend_state),
                                    optional_field("Peer", out.peer)});
}

// Without a dot, find gives npos and substr keeps the whole name; "vorn.example.ts.net." has its
// first dot at 4 and gives "vorn".
std::string short_name(const Peer& peer) {
    return peer.dns_name.substr(0, peer.dns_name.find('.'));
}

std::optional<std::string> ipv4_address(const Peer& peer) {
    for (const auto& ip : peer.tailscale_ips) {
        if (ip.find('.') != std::string::npos) return ip;
    }
    return std::nullopt;
}

Result<Status> parse_tailscale_status(std::string_view bytes) {
    return parse_json_as<Status>(bytes);
}

Result<std::optional<Status>> tailscale_status(HostSystem& host, Os os,
                                               std::optional<std::string>* not_running) {
    // Holds the first daemon failure and is not overwritten: when the tool on PATH reports one and
    // the app's copy is not found, the first message still reaches the user.
    std::optional<std::string> daemon_error;
    // A tool that started, failed and printed no status: its daemon did not answer.
    const auto note_daemon = [&](const std::string& program, const Result<CommandOutput>& run) {
        // A missing program also shows up as a failed run, with exactly "<program>: not found" on
        // standard error; that text must not be taken for a daemon that does not answer.
        if (run && !run->success && run->stdout_text.empty() &&
            run->stderr_text != program + ": not found" && !daemon_error)
            daemon_error = trim(run->stderr_text);
    };
    auto run = host.run_output("tailscale", status_args, std::nullopt);
    note_daemon("tailscale", run);
    if (!run || !run->success) {
        // The second run's result replaces the first entirely.
        const char* other = os == Os::MacOs     ? macos_app_tool
                            : os == Os::Windows ? windows_tool
                                                : nullptr;
        // On other systems the first result stands, so a status printed by a failed run is still
        // read there.
        if (other) {
            run = host.run_output(other, status_args, std::nullopt);
            note_daemon(other, run);
        }
    }
    // A program that is not found is a failed run with nothing on standard output.
    if (!run || (!run->success && run->stdout_text.empty())) {
        // Written on this path alone, and with nullopt when no tool reported a daemon failure.
        if (not_running) *not_running = daemon_error;
        return std::optional<Status>{};
    }
    // The tool prints the status also when it ends with a failure.
    auto status = parse_tailscale_status(run->stdout_text);
    // A successful run that printed nothing also ends here, since the check above lets it through
    // to the parser.
    if (!status)
        return CoreError::message("cannot read 'tailscale status': " + status.error().text());
    return std::optional<Status>{std::move(*status)};
}

// The pointer leads into `status` and is good only as long as that object lives unchanged.
const Peer* find_peer(const Status& status, std::string_view name) {
    if (!status.peer) return nullptr;
    for (const auto& [key, peer] : *status.peer) {
        if (matches(peer, name)) return &peer;
    }
    return nullptr;
}

std::string unknown_machine_error(const Status& status, std::string_view name) {
    std::vector<std::string> names;
    if (status.peer) {
        for (const auto& [key, peer] : *status.peer) names.push_back(short_name(peer));
    }
    // Byte order, so capitals come before small letters: "Zed" is listed ahead of "api".
    std::sort(names.begin(), names.end());
    const std::string list = names.empty() ? "none" : join(names, ", ");
    return "no machine called '" + std::string(name) + "' on your tailnet (found: " + list +
           "); pass --server <name>";
}

Result<std::string> find_server_on_tailnet(HostSystem& host, Os os, std::string_view name) {
    std::optional<std::string> not_running;
    auto outcome = tailscale_status(host, os, &not_running);
    if (!outcome) return outcome.error();
    // An engaged but empty text means the tool failed without a word, which is still "not running"
    // and not "not installed".
    if (!*outcome && not_running) {
        // Installed, but telling the user to install it would send them the wrong way.
        if (not_running->empty()) return CoreError::message("Tailscale is not running");
        return CoreError::message("Tailscale is not running: " + *not_running);
    }
    if (!*outcome) {
        return CoreError::message(std::string("Tailscale is not installed; install it from ") +
                                  settings::tailscale_download_url +
                                  " and log in with the account your server uses");
    }
    const Status& status = **outcome;
    // Compared exactly: "running" in small letters is refused like "Stopped".
    if (status.backend_state != "Running") {
        return CoreError::message("Tailscale is " + status.backend_state +
                                  "; open it and log in with the account your server uses");
    }
    const Peer* peer = find_peer(status, name);
    if (!peer) return CoreError::message(unknown_machine_error(status, name));
    const std::string who(name);
    if (!peer->online) {
        return CoreError::message(
            who + " is offline on your tailnet; check the server with 'sudo vorn host status'");
    }
    // A name is chosen by each machine itself: when two online machines answer to it, which
    // one is the server is not ours to guess, since it gets our login and our trust.
    std::vector<std::string> online_matches;
    // The map needs no check here, since find_peer has found a peer in it. That peer is online and
    // counts itself, so a second entry is what makes the name ambiguous.
    for (const auto& [key, other] : *status.peer) {
        if (other.online && matches(other, name)) online_matches.push_back(other.dns_name);
    }
    if (online_matches.size() > 1) {
        return CoreError::message("more than one machine called '" + who +
                                  "' is online on your tailnet (" + join(online_matches, ", ") +
                                  "); pass --server with its address");
    }
    const auto address = ipv4_address(*peer);
    if (!address) return CoreError::message(who + " has no IPv4 tailnet address");
    // The address goes unquoted into SSH settings and remote commands.
    if (address->find_first_not_of("0123456789.") != std::string::npos) {
        return CoreError::message("unexpected tailnet address '" + *address + "'");
    }
    return *address;
}

// Does not ask for the daemon's failure, so a tool that is there but does not answer leaves the
// state at its default, Missing.
Result<TailnetState> read_tailnet_state(HostSystem& host, Os os) {
    auto outcome = tailscale_status(host, os);
    if (!outcome) return outcome.error();
    TailnetState state;
    if (!*outcome) return state;
    const Status& status = **outcome;
    if (status.backend_state != "Running") {
        state.state = TailnetState::Kind::LoggedOut;
        state.backend = status.backend_state;
        return state;
    }
    state.state = TailnetState::Kind::Running;
    if (status.peer) {
        for (const auto& [key, peer] : *status.peer)
            state.peers.emplace_back(short_name(peer), peer.online);
    }
    // By name in byte order; among equal names offline (false) comes first.
    std::sort(state.peers.begin(), state.peers.end());
    return state;
}

nlohmann::ordered_json tailnet_state_json(const TailnetState& state) {
    nlohmann::ordered_json j;
    switch (state.state) {
        case TailnetState::Kind::Missing:
            j["state"] = "missing";
            break;
        case TailnetState::Kind::LoggedOut:
            j["state"] = "logged_out";
            j["backend"] = state.backend;
            break;
        case TailnetState::Kind::Running:
            j["state"] = "running";
            // Set as an array before the loop, so a tailnet without peers gives "peers":[] and not
            // a missing key.
            j["peers"] = nlohmann::ordered_json::array();
            for (const auto& [name, online] : state.peers)
                j["peers"].push_back(nlohmann::ordered_json::array({name, online}));
            break;
    }
    return j;
}

}  // namespace vorn::core::tailnet
