// The status report's lines against a scripted tailnet, login, name look-up and Mutagen, over
// a fixture root of resolver files.
#include "connection_status.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "settings.h"
#include "tailscale_variant.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;
using test::read_text;

// The name dns_value looks up; the fake host must be scripted for exactly this one.
const std::string kCheckName = std::string("vorn-check.") + settings::dns_suffix;
const std::string kServer = "100.88.14.9";  // vorn in the tailnet fixture

// Replaces each "{suffix}" so expected texts hold for the configured suffix. The search restarts
// at the beginning every time, so the loop ends only while the suffix does not itself contain
// "{suffix}".
std::string with_suffix(std::string text) {
    const std::string key = "{suffix}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), settings::dns_suffix);
    return text;
}

// A connected laptop in temporary folders: a saved record, a scripted host and a separate root for
// the resolver files, so the machine running the tests does not influence the DNS advice.
struct Laptop {
    test::TempDir home, root;
    FakeHost host;
    explicit Laptop(const std::string& tailnet = read_text(test::fixture("tailscale-status.json")),
                    bool probes_pass = true) {
        // The record has to exist before report() is called, since laptop_status returns an error
        // without it.
        test::write_text(config_dir(home.path()) / "laptop.json",
                         "{\"server\":\"vorn\",\"address\":\"" + kServer + "\",\"code_dir\":\"" +
                             (home / "Code").string() + "\"}");
        host.set_root(root.path().string());
        host.on("tailscale", {"status", "--json"}, ok_output(tailnet));
        // Leaves ssh and Mutagen unscripted, so a test can give its own failing answers.
        if (!probes_pass) return;
        host.on("ssh", {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "vorn", "true"},
                ok_output());
        host.on("mutagen", {"sync", "list", "vorn-code"},
                ok_output(read_text(test::fixture("mutagen-sync-list-one.txt"))));
        // Empty output is enough here: sharing_value reads only the success flag, unlike the code
        // session, whose status text is shown. No share settings are written, yet the reports show
        // this session being looked up, so sharing counts as on without them.
        host.on("mutagen", {"sync", "list", "vorn-share"}, ok_output());
    }
    // The directory under run stands for a running systemd-resolved; without it the Linux advice
    // is to turn the service on.
    void resolver(bool running, const std::string& resolv) {
        if (running) std::filesystem::create_directories(root / "run/systemd/resolve");
        test::write_text(root / "etc/resolv.conf", resolv);
    }
    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value; a
    // failed report is recorded and comes back as an empty string.
    std::string report(Os os = Os::Linux) {
        auto r = laptop_status(host, home.path(), os);
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r ? *r : "";
    }
};

std::string dns_line(const std::string& report) {
    const auto at = report.find("DNS:        ");
    if (at == std::string::npos) return "no DNS line";
    // The label with its padding is 12 characters. For "DNS:        ok" at position 0 the newline
    // is at 14, so the length is 14 - 0 - 12 = 2 and the result is "ok".
    return report.substr(at + 12, report.find('\n', at) - at - 12);
}

// No resolver files are set up, because a name that resolves to the server returns before those
// are looked at.
TEST(ConnectionStatus, AHealthyLaptopGivesFiveLines) {
    Laptop l;
    l.host.on_resolve(kCheckName, {kServer});
    EXPECT_EQ(l.report(),
              "Server:     vorn (100.88.14.9, online)\n"
              "SSH:        ok\n"
              "DNS:        ok\n"
              "File sync:  Watching for changes\n"
              "Sharing:    ok\n");
}

TEST(ConnectionStatus, TheDnsLineSaysWhatTheCheckNameResolvesTo) {
    const std::string stub = "nameserver 127.0.0.53\n", router = "nameserver 192.168.1.1\n";
    const std::string not_resolving = "*.{suffix} does not resolve";
    struct Case {
        const char* name;
        std::vector<std::string> found;
        Os os;
        bool resolved_running;
        std::string resolv;
        std::string expected;
    };
    // The macOS and Windows cases share the stopped service and router setup of the Linux case
    // before them, which shows that the systemd-resolved advice is given on Linux only. The first
    // case puts the server second in the list, so a match on the first address alone would fail.
    const Case cases[] = {
        {"the server among others",
         {"100.70.0.1", kServer, "fd7a::1"},
         Os::Linux,
         true,
         stub,
         "ok"},
        {"only others",
         {"100.70.0.1", "fd7a::1"},
         Os::Linux,
         true,
         stub,
         "*.{suffix} resolves to 100.70.0.1, fd7a::1, not the server"},
        {"nothing, resolver set up",
         {},
         Os::Linux,
         true,
         stub,
         not_resolving + "; run vorn laptop connect"},
        {"nothing, resolv.conf bypasses systemd-resolved",
         {},
         Os::Linux,
         true,
         router,
         not_resolving +
             ": point it at systemd-resolved with `sudo ln -sf "
             "/run/systemd/resolve/stub-resolv.conf "
             "/etc/resolv.conf` (NetworkManager follows), then run vorn laptop connect again"},
        // Linking resolv.conf to a stub that nothing serves would end all name resolution.
        {"nothing, systemd-resolved not running",
         {},
         Os::Linux,
         false,
         router,
         not_resolving +
             ": systemd-resolved is not running; turn it on (it may be masked, as on some VM "
             "images) with `sudo systemctl unmask systemd-resolved && sudo systemctl enable --now "
             "systemd-resolved`, then `sudo ln -sf /run/systemd/resolve/stub-resolv.conf "
             "/etc/resolv.conf`, and run vorn laptop connect again"},
        {"nothing on macOS",
         {},
         Os::MacOs,
         false,
         router,
         not_resolving + "; run vorn laptop connect"},
        {"nothing on Windows",
         {},
         Os::Windows,
         false,
         router,
         not_resolving + "; run vorn laptop connect"},
    };
    // A new Laptop for every case keeps the resolver directory of one case from making the service
    // look as if it runs in the next.
    for (const auto& c : cases) {
        Laptop l;
        l.resolver(c.resolved_running, c.resolv);
        l.host.on_resolve(kCheckName, c.found);
        EXPECT_EQ(dns_line(l.report(c.os)), with_suffix(c.expected)) << c.name;
    }
}

// The name still resolves to the right address, but the failed tailnet look-up leaves dns_value
// with nothing to compare it to, so the line cannot say "ok".
TEST(ConnectionStatus, AnOfflineServerIsNamedAndItsAddressIsNotOk) {
    // Starts from the normal tailnet fixture and changes a single peer's Online flag, so the
    // offline state is the only difference from a healthy laptop.
    Laptop l(test::tailscale_status_with([](nlohmann::ordered_json& j) {
        test::tailnet_peer(j, "nodekey:5cc5")["Online"] = false;
    }));
    l.host.on_resolve(kCheckName, {kServer});
    const std::string report = l.report();
    EXPECT_TRUE(
        report.starts_with("Server:     vorn (vorn is offline on your tailnet; check the "
                           "server with 'sudo vorn host status')\n"))
        << report;
    EXPECT_EQ(dns_line(report), with_suffix("*.{suffix} resolves to 100.88.14.9, not the server"));
}

TEST(ConnectionStatus, ProbeFailuresAreValuesInTheirLines) {
    Laptop l(read_text(test::fixture("tailscale-status.json")), false);
    l.host.on_resolve(kCheckName, {kServer});
    // ssh exits with 255 for its own errors, such as a refused key. That is a completed run
    // without success, so it becomes a value in the SSH line and not an error that ends the
    // report.
    l.host.on("ssh", {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "vorn", "true"},
              failed_output("Permission denied (publickey).\n", 255));
    l.host.on("mutagen", {"sync", "list", "vorn-code"}, failed_output("no matching sessions\n"));
    l.host.on("mutagen", {"sync", "list", "vorn-share"}, failed_output("no matching sessions\n"));
    // The DNS line stays "ok", as it depends on the tailnet address and the look-up and not on the
    // login.
    EXPECT_EQ(l.report(),
              "Server:     vorn (100.88.14.9, online)\n"
              "SSH:        cannot log in\n"
              "DNS:        ok\n"
              "File sync:  no session; run vorn laptop connect\n"
              "Sharing:    no session; run vorn laptop sync\n");
}

TEST(ConnectionStatus, WithoutARecordThereIsNoReport) {
    test::TempDir home;
    FakeHost host;
    auto r = laptop_status(host, home.path(), Os::Linux);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "this laptop is not connected yet; run vorn laptop connect");
    // The record is loaded before the first probe, so a laptop that was never connected runs no
    // program at all.
    EXPECT_TRUE(host.calls().empty());
}

}  // namespace
}  // namespace vorn::core
