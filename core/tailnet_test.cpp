// Which program runs on which platform, how the tool's output is read, and how a server is
// matched, with the tool's output scripted. tests/tailnet_run_test.cpp runs the stand-in tool.

#include "tailnet.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_host.h"
#include "settings.h"
#include "tailscale_variant.h"
#include "temp_dir.h"

namespace vorn::core::tailnet {
namespace {

using test::failed_output;
using test::FakeHost;
using test::fixture;
using test::ok_output;
using test::read_text;
using test::tailnet_peer;
using test::tailscale_status_with;
using Json = nlohmann::ordered_json;

// Arguments and paths are written out again here, so a change to one of them in tailnet.cpp fails
// these tests until both sides agree.
const Args status_args{"status", "--json"};
const std::string mac_tool = "/Applications/Tailscale.app/Contents/MacOS/Tailscale";
const std::string win_tool = "C:\\Program Files\\Tailscale\\tailscale.exe";

// Three peers that many expectations below count on: ana-desktop offline, bob-nas and vorn online.
std::string running() {
    return read_text(fixture("tailscale-status.json"));
}
std::string stopped() {
    return read_text(fixture("tailscale-status-stopped.json"));
}
// A marker, not tool output: it lets a table put a failed run in the same string column as the
// printed statuses. host_printing compares against it.
const std::string daemon_down = "down";

// A host whose tool prints `output`, or fails as with no daemon running.
FakeHost host_printing(const std::string& output) {
    FakeHost host;
    // Scripts the tool on PATH alone, so the host suits runs with Os::Linux, where no second
    // program is tried.
    if (output == daemon_down) {
        host.on("tailscale", status_args,
                failed_output(
                    "failed to connect to local tailscaled; it doesn't appear to be running\n"));
    } else {
        host.on("tailscale", status_args, ok_output(output));
    }
    return host;
}

// Gives the programs in the order they were run and checks on the way that each call had the
// status arguments and no input, so a test that compares the list covers the whole call.
std::vector<std::string> programs(const FakeHost& host) {
    std::vector<std::string> out;
    for (const auto& c : host.calls()) {
        EXPECT_EQ(c.args, status_args);
        EXPECT_FALSE(c.input.has_value());
        out.push_back(c.program);
    }
    return out;
}

// A missing tool is a good result that holds nothing, not an error. The single call shows that
// neither install path is tried on Linux.
TEST(TailscaleStatus, LinuxRunsTheToolOnPathOnly) {
    FakeHost host;
    host.on("tailscale", status_args, failed_output("tailscale: not found"));
    const auto r = tailscale_status(host, Os::Linux);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(programs(host), std::vector<std::string>{"tailscale"});
}

// The order in the last check matters: the app's copy is asked after the tool on PATH has failed,
// and its output becomes the status.
TEST(TailscaleStatus, MacOsFallsBackToTheAppsOwnTool) {
    FakeHost host;
    host.on("tailscale", status_args, failed_output("tailscale: not found"));
    host.on(mac_tool, status_args, ok_output(running()));
    const auto r = tailscale_status(host, Os::MacOs);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->backend_state, "Running");
    EXPECT_EQ(programs(host), (std::vector<std::string>{"tailscale", mac_tool}));
}

TEST(TailscaleStatus, OnWindowsOnlyTheSecondRunCounts) {
    // The first run failed but printed a status; the install path is missing, so: missing.
    FakeHost host;
    // With Os::Linux this same run would be read as a status, as in
    // FailedRunThatPrintedTheStatusIsRead. Here a second program exists, and its result takes the
    // first one's place even though it holds less.
    host.on("tailscale", status_args, failed_output("", 1, running()));
    host.on(win_tool, status_args, failed_output(win_tool + ": not found"));
    const auto r = tailscale_status(host, Os::Windows);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(programs(host), (std::vector<std::string>{"tailscale", win_tool}));

    // A working tool on PATH is the only run.
    FakeHost good;
    good.on("tailscale", status_args, ok_output(running()));
    ASSERT_TRUE(tailscale_status(good, Os::Windows).value().has_value());
    EXPECT_EQ(programs(good), std::vector<std::string>{"tailscale"});
}

// No second run exists on Linux, so the failed run keeps its output. The check for "nothing said"
// looks at failure and empty output together, and here the output is not empty.
TEST(TailscaleStatus, FailedRunThatPrintedTheStatusIsRead) {
    FakeHost host;
    host.on("tailscale", status_args, failed_output("", 1, stopped()));
    const auto state = read_tailnet_state(host, Os::Linux);
    ASSERT_TRUE(state);
    EXPECT_EQ(tailnet_state_json(*state).dump(), R"({"state":"logged_out","backend":"Stopped"})");
}

// The host returns an error here instead of a failed run, so there is no output to look at. The
// EACCES must not come through as the caller's error: the outcome is the same as for a missing
// tool.
TEST(TailscaleStatus, ToolThatCannotStartIsMissing) {
    FakeHost host;
    host.on("tailscale", status_args,
            [](const test::Call&) -> Result<CommandOutput> { return CoreError::os(EACCES); });
    const auto r = tailscale_status(host, Os::Linux);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
}

TEST(TailscaleStatus, OutputThatIsNotAStatusIsAnError) {
    // Each row is an output and the reader's message for it, position included. In
    // {"BackendState":7} the number is the 17th character, hence column 17; in {"Peer":null} the
    // missing field is noticed at the closing brace, column 13. A list where a map or a struct
    // belongs is reported at the column before its bracket, so 33 and not 34 for "Peer":[.
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"BackendState":"Running"} {})", "trailing characters at line 1 column 28"},
        {R"({"Peer":null})", "missing field `BackendState` at line 1 column 13"},
        {R"({"BackendState":"Running","BackendState":"Stopped"})",
         "duplicate field `BackendState` at line 1 column 40"},
        {R"({"BackendState":7})",
         "invalid type: integer `7`, expected a string at line 1 column 17"},
        {R"({"BackendState":"Running","Peer":[]})",
         "invalid type: sequence, expected a map at line 1 column 33"},
        {R"({"BackendState":"Running","Peer":{"k":"x"}})",
         R"(invalid type: string "x", expected struct Peer at line 1 column 41)"},
        {R"({"BackendState":"Running","Peer":{"k":{"Online":true,"Online":false}}})",
         "duplicate field `Online` at line 1 column 61"},
        {R"({"BackendState":"Running","Peer":{"k":{"TailscaleIPs":"100.64.0.1"}}})",
         R"(invalid type: string "100.64.0.1", expected a sequence at line 1 column 66)"},
        {R"({"BackendState":"Running","Peer":{"k":{"HostName":null}}})",
         "invalid type: null, expected a string at line 1 column 54"},
        {"[\"Running\"]", "invalid type: sequence, expected struct Status at line 1 column 0"},
    };
    // The runs succeed, so even the empty output goes to the parser and fails there; it does not
    // count as a missing tool.
    for (const auto& [output, reader_error] : cases) {
        FakeHost host;
        host.on("tailscale", status_args, ok_output(output));
        const auto r = tailscale_status(host, Os::Linux);
        ASSERT_FALSE(r) << output;
        EXPECT_EQ(r.error().text(), "cannot read 'tailscale status': " + reader_error) << output;
        // The server lookup must pass the same error on unchanged, with no advice of its own about
        // installing or logging in.
        const auto found = find_server_on_tailnet(host, Os::Linux, "vorn");
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().text(), r.error().text());
    }
}

TEST(TailscaleStatus, RealOutputReadsIntoThePeerMap) {
    const auto status = parse_tailscale_status(running());
    ASSERT_TRUE(status) << status.error().text();
    ASSERT_TRUE(status->peer.has_value());
    ASSERT_EQ(status->peer->size(), 3u);
    // at() throws when the key is absent, so a peer map keyed by something else fails the test
    // here.
    const Peer& vorn = status->peer->at(
        "nodekey:5cc5d0d77a752fc129594f4718e11c90ab59d54e4a671e725c45a90907e37f07");
    EXPECT_EQ(vorn.host_name, "vorn");
    EXPECT_EQ(vorn.dns_name, "vorn.example.ts.net.");
    EXPECT_EQ(vorn.tailscale_ips,
              (std::vector<std::string>{"100.88.14.9", "fd7a:115c:a1e0::a801:e09"}));
    EXPECT_TRUE(vorn.online);
    EXPECT_EQ(short_name(vorn), "vorn");
    // The peer also has an IPv6 address, which holds no dot and is passed over.
    EXPECT_EQ(ipv4_address(vorn), "100.88.14.9");

    // Absent or null: no peers. A key given again: the later peer.
    for (const char* text :
         {R"({"BackendState":"NeedsLogin"})", R"({"BackendState":"NeedsLogin","Peer":null})"}) {
        const auto s = parse_tailscale_status(text);
        ASSERT_TRUE(s) << text;
        EXPECT_FALSE(s->peer.has_value());
    }
    // A repeated key in the peer map is accepted, unlike a repeated field of a peer or of the
    // status, which is an error in the table above.
    const auto twice = parse_tailscale_status(
        R"({"BackendState":"Running","Peer":{"k":{"HostName":"a"},"k":{"DNSName":"b.x."}}})");
    ASSERT_TRUE(twice);
    // Empty, not "a": the later peer replaces the earlier one as a whole, and the two are not
    // merged field by field.
    EXPECT_EQ(twice->peer->at("k").host_name, "");
    EXPECT_EQ(twice->peer->at("k").dns_name, "b.x.");
}

TEST(TailnetPeer, ShortNameAndIpv4Address) {
    Peer p;
    // A peer with no fields set gives an empty name and no address instead of failing.
    EXPECT_EQ(short_name(p), "");
    EXPECT_EQ(ipv4_address(p), std::nullopt);
    // No dot at all: the whole text is the short name.
    p.dns_name = "box";
    p.tailscale_ips = {"fd7a:115c:a1e0::1"};
    EXPECT_EQ(short_name(p), "box");
    EXPECT_EQ(ipv4_address(p), std::nullopt);
    p.dns_name = "box.tail.ts.net.";
    p.tailscale_ips = {"fd7a:115c:a1e0::1", "100.64.0.7", "100.64.0.8"};
    EXPECT_EQ(short_name(p), "box");
    EXPECT_EQ(ipv4_address(p), "100.64.0.7");
}

// One row of the lookup table. Success and failure share the one expected string, so a row that
// wrongly succeeds shows the address it found in place of the error.
struct FindCase {
    std::string output;
    std::string name;
    std::string expected;  // "ok " and the address, or the error text
};

TEST(FindServer, MatchesByNameOrAddressOrSaysWhatToFix) {
    const std::string relogin = "; open it and log in with the account your server uses";
    const std::string offline =
        " is offline on your tailnet; check the server with 'sudo vorn host status'";
    // Sorted short names of the fixture's peers. ana-desktop is listed although it is offline,
    // since the list is there to help with a mistyped name.
    const std::string all_three = "(found: ana-desktop, bob-nas, vorn); pass --server <name>";
    // Gives the server other addresses and leaves the rest of the status as it was; "nodekey:5cc5"
    // is how vorn's key begins.
    const auto server_ips = [](Json ips) {
        return tailscale_status_with(
            [&](Json& j) { tailnet_peer(j, "nodekey:5cc5")["TailscaleIPs"] = ips; });
    };
    // The rows reach each exit of the lookup but the ones for an unreadable status, a missing tool
    // and two online machines with one name. Messages repeat the name as the caller typed it, so
    // asking for "ana-DESKTOP" gets that spelling back. The row with the state "running" shows
    // that the comparison with "Running" minds case, although names do not.
    const FindCase cases[] = {
        {running(), "vorn", "ok 100.88.14.9"},
        {running(), "VORN", "ok 100.88.14.9"},                // against the lower-case DNS name
        {running(), "ana-DESKTOP", "ana-DESKTOP" + offline},  // host name in mixed case
        {running(), "100.70.140.77", "ok 100.70.140.77"},
        {running(), "100.070.140.77",
         "no machine called '100.070.140.77' on your tailnet " + all_three},
        // Only the part of the DNS name before its first dot is compared.
        {running(), "vorn.example.ts.net",
         "no machine called 'vorn.example.ts.net' on your tailnet " + all_three},
        {stopped(), "vorn", "Tailscale is Stopped" + relogin},
        {read_text(fixture("tailscale-status-needslogin.json")), "vorn",
         "Tailscale is NeedsLogin" + relogin},
        {daemon_down, "vorn",
         "Tailscale is not running: failed to connect to local tailscaled; it doesn't appear to "
         "be running"},
        {tailscale_status_with([](Json& j) { j["BackendState"] = "running"; }), "vorn",
         "Tailscale is running" + relogin},
        {tailscale_status_with([](Json& j) { j["Peer"] = nullptr; }), "vorn",
         "no machine called 'vorn' on your tailnet (found: none); pass --server <name>"},
        {tailscale_status_with([](Json& j) { j.erase("Peer"); }), "vorn",
         "no machine called 'vorn' on your tailnet (found: none); pass --server <name>"},
        {server_ips(Json::array({"fd7a:115c:a1e0::a801:e09"})), "vorn",
         "vorn has no IPv4 tailnet address"},
        {server_ips(Json::array({"100.64.0.1x"})), "vorn",
         "unexpected tailnet address '100.64.0.1x'"},
        {server_ips(Json::array({"fd7a:115c:a1e0::a801:e09", "100.64.0.5"})), "vorn",
         "ok 100.64.0.5"},
        {tailscale_status_with([](Json& j) {
             // In key order the names come as web, Api, db, so the expected "Api, db, web" can
             // come only from sorting them.
             tailnet_peer(j, "nodekey:4f31")["DNSName"] = "web.example.ts.net.";
             tailnet_peer(j, "nodekey:5cc5")["DNSName"] = "Api.example.ts.net.";
             tailnet_peer(j, "nodekey:c7aa")["DNSName"] = "db.example.ts.net.";
         }),
         "nope",
         "no machine called 'nope' on your tailnet (found: Api, db, web); pass --server <name>"},
    };
    for (const auto& c : cases) {
        auto host = host_printing(c.output);
        const auto r = find_server_on_tailnet(host, Os::Linux, c.name);
        // `r` is tested before it is read, as a result holds either an address or an error. A
        // failure prints the name and the first 80 characters of the output, not a whole status.
        EXPECT_EQ(r ? "ok " + *r : r.error().text(), c.expected) << c.name << "\n"
                                                                 << c.output.substr(0, 80);
    }
}

// What tells the two apart is standard error: "<program>: not found" means not installed, while
// another failure with nothing on standard output means a daemon that did not answer.
TEST(FindServer, ATailscaleThatDoesNotAnswerIsNotRunningAMissingOneNotInstalled) {
    const std::string not_installed = std::string("Tailscale is not installed; install it from ") +
                                      settings::tailscale_download_url +
                                      " and log in with the account your server uses";
    // Kept without a line end; the rows add "\n" to what the tool prints and expect the message
    // without it, which covers the trimming.
    const std::string down_mac =
        "failed to connect to local Tailscale service; is Tailscale running?";
    struct Case {
        const char* name;
        Os os;
        CommandOutput path_tool;
        std::optional<CommandOutput> app_tool;  // the install path's, on macOS and Windows
        std::string expected;
    };
    // The silent failure prints " \n", which trims to nothing: the message must then end after
    // "not running", with no colon and no empty detail. In the row for the macOS app's tool the
    // daemon's text comes from the second run, because the first one merely found no program.
    const Case cases[] = {
        {"not on PATH", Os::Linux, failed_output("tailscale: not found"), std::nullopt,
         not_installed},
        {"silent failure", Os::Linux, failed_output(" \n", 1), std::nullopt,
         "Tailscale is not running"},
        {"macOS app's tool down", Os::MacOs, failed_output("tailscale: not found"),
         failed_output(down_mac + "\n"), "Tailscale is not running: " + down_mac},
        // The command-line tool answered for the daemon; the app's copy is simply absent.
        {"macOS tool down, no app", Os::MacOs, failed_output(down_mac + "\n"),
         failed_output(mac_tool + ": not found"), "Tailscale is not running: " + down_mac},
        {"Windows, nothing anywhere", Os::Windows, failed_output("tailscale: not found"),
         failed_output(win_tool + ": not found"), not_installed},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.on("tailscale", status_args, c.path_tool);
        // Rows without an app tool are the Linux ones, where a second program is never run; the
        // others script the path that belongs to their platform.
        if (c.app_tool) host.on(c.os == Os::MacOs ? mac_tool : win_tool, status_args, *c.app_tool);
        // The host is used again below for the wizard's state, so both answers come from the same
        // scripted runs and differ only in what each caller makes of them.
        const auto r = find_server_on_tailnet(host, c.os, "vorn");
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), c.expected) << c.name;
        // The wizard still offers the install: for it, a Tailscale that does not answer is missing.
        EXPECT_EQ(tailnet_state_json(read_tailnet_state(host, c.os).value()).dump(),
                  R"({"state":"missing"})")
            << c.name;
    }
}

TEST(TailnetState, CompactJsonKeyedByState) {
    // The strings are compared whole, so the order of the keys and the absence of spaces are part
    // of what is checked. Peers given as null still count as a running tailnet, with an empty
    // list.
    const std::pair<std::string, std::string> cases[] = {
        {running(),
         R"({"state":"running","peers":[["ana-desktop",false],["bob-nas",true],["vorn",true]]})"},
        {stopped(), R"({"state":"logged_out","backend":"Stopped"})"},
        {daemon_down, R"({"state":"missing"})"},
        {tailscale_status_with([](Json& j) { j["Peer"] = nullptr; }),
         R"({"state":"running","peers":[]})"},
        // Every peer, empty names and duplicates too; equal names offline first.
        {tailscale_status_with([](Json& j) {
             // An empty DNS name gives an empty short name, which sorts ahead of "bob-nas"; the
             // peer is kept, not dropped.
             tailnet_peer(j, "nodekey:c7aa")["DNSName"] = "";
             // A second peer with the short name vorn, this one offline. Pairs are compared by
             // name and then by the flag, and false is less than true, so ["vorn",false] stands
             // before ["vorn",true].
             test::add_server_like_peer(j, "nodekey:0000aa", "vorn.example.ts.net.", false);
         }),
         R"({"state":"running","peers":[["",false],["bob-nas",true],["vorn",false],["vorn",true]]})"},
    };
    for (const auto& [output, expected] : cases) {
        auto host = host_printing(output);
        const auto state = read_tailnet_state(host, Os::Linux);
        ASSERT_TRUE(state) << state.error().text();
        EXPECT_EQ(tailnet_state_json(*state).dump(), expected);
    }
}

}  // namespace
}  // namespace vorn::core::tailnet
