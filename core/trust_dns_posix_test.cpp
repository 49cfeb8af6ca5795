// The connect step's trust-and-DNS scripts, exactly as written for each system, checked with
// the build machine's sh, and the script that undoes them.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "settings.h"
#include "system_host.h"
#include "temp_dir.h"
#include "trust_dns.h"
#include "trust_dns_machine.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;
using test::TempDir;
using test::write_text;
using namespace trust_test;

// Each search starts again at the front of the text, so the loop ends only because the suffix put
// in does not itself hold the marker. Text without a marker comes back unchanged, which lets the
// trust-only scripts pass through here too.
std::string with_suffix(std::string text) {
    const std::string key = "{suffix}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), settings::dns_suffix);
    return text;
}

// The real sh's syntax check.
void expect_sh_syntax_ok(const std::string& script) {
    // The real host is harmless here: -n makes sh parse the script without running it, so none of
    // the install or restart commands touches the build machine.
    SystemHost sh;
    auto r = sh.run_output("sh", {"-n", "-c", script}, std::nullopt);
    // An error here means sh could not be run at all, while success below is about the script.
    // ASSERT returns from this helper only, so the calling test carries on.
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->success) << r->stderr_text << "\n" << script;
}

// The first folder that exists picks the branch, and trust anchor serves systems with none of the
// four. Under /usr/local/share/ca-certificates the name has to end in .crt, since
// update-ca-certificates passes over other endings. The certutil group ends in true, so a failed
// package install does not stop the DNS part that follows, whereas a failure to store the
// certificate does.
const std::string kLinuxTrust =
    "if [ -d /usr/local/share/ca-certificates ]; then install -m 0644 '/h/ca.pem' "
    "/usr/local/share/ca-certificates/vorn-environment-ca.crt && update-ca-certificates; elif [ -d "
    "/etc/pki/ca-trust/source/anchors ]; then install -m 0644 '/h/ca.pem' "
    "/etc/pki/ca-trust/source/anchors/vorn-environment-ca.pem && update-ca-trust; elif [ -d "
    "/etc/pki/trust/anchors ]; "
    "then install -m 0644 '/h/ca.pem' /etc/pki/trust/anchors/vorn-environment-ca.pem && "
    "update-ca-certificates; elif [ "
    "-d /etc/ca-certificates/trust-source/anchors ]; then install -m 0644 '/h/ca.pem' "
    "/etc/ca-certificates/trust-source/anchors/vorn-environment-ca.crt && trust extract-compat; "
    "else trust anchor "
    "--store '/h/ca.pem'; fi && { command -v certutil >/dev/null || DEBIAN_FRONTEND=noninteractive "
    "apt-get install -y "
    "-qq libnss3-tools >/dev/null 2>&1 || dnf install -y -q nss-tools >/dev/null 2>&1 || pacman -S "
    "--needed "
    "--noconfirm nss >/dev/null 2>&1 || true; }";
// The doubled backslashes reach sh as \n inside single quotes, and printf turns them into line
// breaks. The ~ makes the suffix a routing domain rather than a search suffix for short names. The
// restart makes the service read the new file.
const std::string kLinuxDns =
    "mkdir -p /etc/systemd/resolved.conf.d && printf "
    "'[Resolve]\\nDNS=100.64.0.7\\nDomains=~{suffix}\\n' > "
    "/etc/systemd/resolved.conf.d/vorn.conf && systemctl restart systemd-resolved";
const std::string kMacTrust =
    "security add-trusted-cert -d -r trustRoot -k /Library/Keychains/System.keychain '/h/ca.pem'";
// With no resolver file, the first test passes and nothing is copied. With one that has a "# vorn"
// line, grep passes, so a second connect cannot overwrite the backup with our own text. Any other
// file is copied first, and if that copy fails the braces fail as a whole and printf never
// replaces the file.
const std::string kMacDns =
    "mkdir -p /etc/resolver && { [ ! -f /etc/resolver/{suffix} ] || grep -q '^# vorn' "
    "/etc/resolver/{suffix} || cp "
    "/etc/resolver/{suffix} /etc/resolver/{suffix}.vorn-backup; } && printf '# vorn\\nnameserver "
    "100.64.0.7\\n' > "
    "/etc/resolver/{suffix}";
// A program that exits with an error does not by itself stop PowerShell, and the two parts are
// joined by a line break rather than &&. Without the throw, the DNS part would run after a failed
// certutil.
const std::string kWinTrust =
    "certutil -addstore -f Root '/h/ca.pem'\n"
    "if ($LASTEXITCODE -ne 0) { throw 'certutil could not add the certificate to the Root store' }";
// Earlier rules with our comment go first, so connecting again leaves one rule instead of adding
// another. The leading dot makes the rule cover the names below the suffix, and clearing the cache
// drops answers obtained before it.
const std::string kWinDns =
    "Get-DnsClientNrptRule | Where-Object Comment -eq 'vorn' | Remove-DnsClientNrptRule -Force\n"
    "Add-DnsClientNrptRule -Namespace '.{suffix}' -NameServers '100.64.0.7' -Comment 'vorn'\n"
    "Clear-DnsClientCache";

TEST(TrustAndDnsScript, EachPlatformAndChoiceGivesItsExactScript) {
    const struct {
        const char* name;
        Os os;
        bool leave_out;
        // The resolved and tools flags shape only the Linux rows; the other systems pass false and
        // still get their full scripts.
        bool resolved;
        bool tools;
        std::string expected;
    } cases[] = {
        {"linux, tools there", Os::Linux, false, true, true, kLinuxTrust + " && " + kLinuxDns},
        {"linux, a tool missing", Os::Linux, false, true, false,
         kLinuxPackages + " && " + kLinuxTrust + " && " + kLinuxDns},
        {"linux without resolved", Os::Linux, false, false, true, kLinuxTrust},
        {"macos", Os::MacOs, false, false, false, kMacTrust + " && " + kMacDns},
        {"macos, keychain done by the user", Os::MacOs, true, false, false, kMacDns},
        {"windows", Os::Windows, false, false, false, kWinTrust + "\n" + kWinDns},
    };
    for (const auto& c : cases) {
        // A new machine for each row keeps the call list checked at the end free of calls from
        // earlier rows.
        Machine m(c.resolved, c.tools);
        BufferSink sink;
        auto script =
            build_trust_and_dns_script(m.host, c.os, "/h/ca.pem", "100.64.0.7", c.leave_out, sink);
        ASSERT_TRUE(script.ok()) << c.name;
        EXPECT_EQ(*script, with_suffix(c.expected)) << c.name;
        // The Windows script is PowerShell, which sh cannot parse.
        if (c.os != Os::Windows) expect_sh_syntax_ok(*script);
        // Only the Linux script asks which tools are there.
        EXPECT_EQ(m.host.calls().empty(), c.os != Os::Linux) << c.name;
    }
}

// In sh a single-quoted text cannot hold a quote, so it is closed, an escaped quote is added and
// it is opened again: o'brien becomes 'o'\''brien'. PowerShell doubles the quote instead, and it
// also reads the curly U+2019 as a single quote, so that one must be doubled as well or it would
// end the text early.
TEST(TrustAndDnsScript, QuotesACertificatePathHoldingQuotesForEachLanguage) {
    Machine m(true);
    BufferSink sink;
    auto linux_script = build_trust_and_dns_script(m.host, Os::Linux, "/home/o'brien/ca.pem",
                                                   "10.0.0.1", false, sink);
    ASSERT_TRUE(linux_script.ok());
    EXPECT_NE(linux_script->find("install -m 0644 '/home/o'\\''brien/ca.pem' /usr/local"),
              std::string::npos);
    expect_sh_syntax_ok(*linux_script);

    auto mac = build_trust_and_dns_script(m.host, Os::MacOs, "/Users/o'brien/ca.pem", "10.0.0.1",
                                          false, sink);
    ASSERT_TRUE(mac.ok());
    EXPECT_TRUE(
        mac->starts_with("security add-trusted-cert -d -r trustRoot -k "
                         "/Library/Keychains/System.keychain '/Users/o'\\''brien/ca.pem' && "));

    auto win = build_trust_and_dns_script(m.host, Os::Windows, "C:\\Users\\O'Brien\u2019s\\ca.pem",
                                          "10.0.0.1", false, sink);
    ASSERT_TRUE(win.ok());
    EXPECT_TRUE(win->starts_with(
        "certutil -addstore -f Root 'C:\\Users\\O''Brien\u2019\u2019s\\ca.pem'\n"));
}

TEST(TrustAndDnsScript, RefusesAnAddressThatIsNotDigitsAndDots) {
    Machine m(true);
    BufferSink sink;
    // The address is written into the script's text, so anything but digits and dots could change
    // what the script does. The last entry differs from a good address only by its line feed,
    // which a check that trims or stops at the line end would let through.
    for (const char* address : {"", "100.64.0.1; rm -rf /", "fd7a::1", "100.64.0.1\n"}) {
        auto r = build_trust_and_dns_script(m.host, Os::Linux, "/h/ca.pem", address, false, sink);
        ASSERT_FALSE(r.ok()) << address;
        EXPECT_EQ(r.error().text(), std::string("unexpected tailnet address: ") + address);
    }
}

// A service that is not running is no error: the build succeeds, but the DNS part is left out and
// the user is told how to turn the service on.
TEST(TrustAndDnsScript, WarnsWhenSystemdResolvedIsNotRunning) {
    Machine m(false);
    BufferSink sink;
    auto r = build_trust_and_dns_script(m.host, Os::Linux, "/h/ca.pem", "100.64.0.7", false, sink);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->find("resolved.conf.d"), std::string::npos);
    EXPECT_EQ(
        sink.text(),
        with_suffix(
            "  WARNING: systemd-resolved is not running, so *.{suffix} is not sent to your server "
            "(100.64.0.7) and sites will not open.\n"
            "  Turn it on and connect again (it may be masked, as on some VM images):\n"
            "    sudo systemctl unmask systemd-resolved && sudo systemctl enable --now "
            "systemd-resolved\n"
            "    sudo ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf\n"
            "  Or send *.{suffix} to 100.64.0.7 in the resolver you use.\n"));
}

TEST(TrustAndDnsScript, WarnsWhenTheResolverBypassesSystemdResolvedButKeepsTheRoute) {
    Machine m(true, true, "nameserver 192.168.1.1\n");
    write_text(m.root / "etc/nsswitch.conf", "hosts:          files dns\n");
    BufferSink sink;
    auto r = build_trust_and_dns_script(m.host, Os::Linux, "/h/ca.pem", "100.64.0.7", false, sink);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->ends_with("systemctl restart systemd-resolved"));
    EXPECT_EQ(
        sink.text(),
        with_suffix(
            "  WARNING: *.{suffix} is sent to your server through systemd-resolved, but this "
            "computer's "
            "/etc/resolv.conf does not use it, so sites will not open.\n"
            "  point it at systemd-resolved with `sudo ln -sf "
            "/run/systemd/resolve/stub-resolv.conf "
            "/etc/resolv.conf` (NetworkManager follows), then run vorn laptop connect again\n"));
}

class FailingSink final : public TextSink {
  public:
    Status write(std::string_view) override { return CoreError::os(EPIPE); }
};

TEST(TrustAndDnsScript, AWarningThatCannotBeWrittenEndsTheBuild) {
    // The service is reported as not running so that the build has a warning to write; otherwise
    // the sink's failure would not be met. The code has to come back as EPIPE, unchanged.
    Machine m(false);
    FailingSink sink;
    auto r = build_trust_and_dns_script(m.host, Os::Linux, "/h/ca.pem", "100.64.0.7", false, sink);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), EPIPE);
}

// On macOS the backup is moved rather than copied, so it is used up by the undo. On Linux a failed
// restart still counts as success once the file is gone. Windows picks its rules by the same
// comment that connect gives them. The certificate is not removed by any of the three.
TEST(DnsUndoScript, RemovesExactlyWhatTheConnectScriptWrote) {
    EXPECT_EQ(build_dns_undo_script(Os::MacOs),
              with_suffix("if [ -f /etc/resolver/{suffix}.vorn-backup ]; then mv "
                          "/etc/resolver/{suffix}.vorn-backup "
                          "/etc/resolver/{suffix}; else rm -f /etc/resolver/{suffix}; fi"));
    EXPECT_EQ(build_dns_undo_script(Os::Linux),
              "rm -f /etc/systemd/resolved.conf.d/vorn.conf && (systemctl restart systemd-resolved "
              "|| true)");
    EXPECT_EQ(build_dns_undo_script(Os::Windows),
              "Get-DnsClientNrptRule | Where-Object Comment -eq 'vorn' | Remove-DnsClientNrptRule "
              "-Force\n"
              "Clear-DnsClientCache");
    expect_sh_syntax_ok(build_dns_undo_script(Os::MacOs));
    expect_sh_syntax_ok(build_dns_undo_script(Os::Linux));
}

}  // namespace
}  // namespace vorn::core
