/*
 * Runs the uninstall against a fake host and a temporary home folder, so programs are only
 * recorded while the file changes are real. Laptop lays out a connected machine together with
 * files that belong to the user and to other programs. The tests script the fake's answers, call
 * uninstall_laptop and then compare output, recorded calls and what is left on disk; one test
 * compares only the script text. The platform is an argument, so the macOS and Windows steps are
 * exercised here as well.
 */
#include "uninstall.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "ssh_access.h"
#include "temp_dir.h"

namespace vorn::cli {
namespace {

namespace fs = std::filesystem;
using core::Args;
using core::BufferSink;
using core::Os;
using test::failed_output;
using test::FakeHost;
using test::ok_output;
using test::TempDir;

// The home member must stay first: cfg and tools are computed from it in the initializer list, and
// members are initialized in the order they are declared.
struct Laptop {
    TempDir home;
    fs::path cfg, tools;
    Laptop() : cfg(core::config_dir(home.path())), tools(core::bin_dir(home.path())) {
        // Written before our block is added, so a test can check that removing the block gives
        // back exactly this text.
        test::write_text(home / ".ssh" / "config", "Host other\n    User me\n");
        EXPECT_TRUE(core::write_ssh_block(home.path(), "100.64.0.7").ok());
        test::write_text(cfg / "laptop.json", "{}");
        test::write_text(cfg / "ca.pem", "cert");
        test::write_text(tools / "mutagen", "program");
        test::write_text(home / "Code" / "web" / "index.html", "mine");
        test::write_text(home / "vorn-share" / "keep" / "note.txt", "kept");
        // Other programs' files beside ours in the same shared folders.
        test::write_text(home / ".local" / "share" / "other-app" / "data", "other's");
        test::write_text(home / ".local" / "bin" / "other", "other's");
        test::write_text(home / ".config" / "other-app" / "settings", "other's");
    }
    // The code and share folders must survive, and so must the neighbours in .local/share,
    // .local/bin and .config, which would be lost if a parent folder were deleted instead of our
    // own.
    void expect_user_files_kept() const {
        EXPECT_EQ(test::read_text(home / "Code" / "web" / "index.html"), "mine");
        EXPECT_EQ(test::read_text(home / "vorn-share" / "keep" / "note.txt"), "kept");
        for (const char* other :
             {".local/share/other-app/data", ".local/bin/other", ".config/other-app/settings"})
            EXPECT_EQ(test::read_text(home / other), "other's") << other;
    }
};

// The plain case: no foreign session, an approved prompt, everything of ours gone.
TEST(Uninstall, RemovesEverythingButTheUsersFiles) {
    Laptop laptop;
    FakeHost host;
    // One answer for all Mutagen calls. The listing succeeds without a "Name:", so it counts as
    // showing no sessions and the tools may go.
    host.on_any("mutagen", ok_output());
    BufferSink out;
    ASSERT_TRUE(
        uninstall_laptop(host, laptop.home.path(), Os::Linux, core::Elevation::Sudo, out).ok());
    // The whole text is compared, so a note about a folder that could not be deleted would fail
    // the test.
    EXPECT_EQ(out.text(),
              "vorn was removed from this laptop. Your synced folder and ~/vorn-share stay as they "
              "are.\n");
    std::vector<Args> mutagen;
    for (const auto& c : host.calls_of("mutagen")) mutagen.push_back(c.args);
    // Order and number both count: the four own sessions end first, the listing then shows whether
    // others remain, and only after it is the daemon stopped.
    EXPECT_EQ(mutagen, (std::vector<Args>{{"sync", "terminate", "vorn-code"},
                                          {"sync", "terminate", "vorn-share"},
                                          {"sync", "terminate", "vorn-share-out"},
                                          {"sync", "terminate", "vorn-shots"},
                                          {"sync", "list"},
                                          {"daemon", "stop"}}));
    EXPECT_FALSE(fs::exists(laptop.cfg));
    EXPECT_FALSE(fs::exists(laptop.home / ".local" / "share" / "vorn"));
    // Equal to the text from before write_ssh_block, including the last newline.
    EXPECT_EQ(test::read_text(laptop.home / ".ssh" / "config"), "Host other\n    User me\n");
    laptop.expect_user_files_kept();
}

// Runs twice with the same path: once as a link to the installed command, which must go, and once
// as an ordinary file, which must stay with its content.
TEST(Uninstall, TheAppsCommandLinkGoesWithTheToolsAndAUsersOwnFileStays) {
    for (const bool ours : {true, false}) {
        Laptop laptop;
        const fs::path link = core::user_command_link(laptop.home.path());
        // Creates the link's folder here so the case does not rely on the fixture having made it.
        fs::create_directories(link.parent_path());
        if (ours)
            fs::create_symlink(laptop.tools / "vorn", link);
        else
            test::write_text(link, "the user's own vorn");
        FakeHost host;
        host.on_any("mutagen", ok_output());
        BufferSink out;
        ASSERT_TRUE(
            uninstall_laptop(host, laptop.home.path(), Os::Linux, core::Elevation::Sudo, out).ok());
        std::error_code ec;
        // symlink_status does not follow the link. fs::exists would call a dangling link absent
        // and hide one left behind after the tools folder was deleted. For ours the expected
        // presence is false, for the user's file true.
        EXPECT_EQ(fs::symlink_status(link, ec).type() != fs::file_type::not_found, !ours) << ours;
        if (!ours) {
            EXPECT_EQ(test::read_text(link), "the user's own vorn");
        }
        laptop.expect_user_files_kept();
    }
}

// Compares whole scripts, since they run with elevated rights and a small change in quoting or
// chaining matters. The apostrophe in the path checks the quoting: in the shell it becomes '\''
// between two quoted pieces.
TEST(Uninstall, ScriptsByPlatform) {
    const fs::path ca = "/home/o'brien/.config/vorn/ca.pem";
    // On Linux the four anchor files appear in table order, and the DNS step, the certificate step
    // and the command's removal are joined by &&.
    EXPECT_EQ(uninstall_script(Os::Linux, ca, true),
              "rm -f /etc/systemd/resolved.conf.d/vorn.conf && (systemctl restart systemd-resolved "
              "|| true) && rm -f "
              "/usr/local/share/ca-certificates/vorn-environment-ca.crt "
              "/etc/pki/ca-trust/source/anchors/vorn-environment-ca.pem "
              "/etc/pki/trust/anchors/vorn-environment-ca.pem "
              "/etc/ca-certificates/trust-source/anchors/vorn-environment-ca.crt && { trust anchor "
              "--remove "
              "'/home/o'\\''brien/.config/vorn/ca.pem' >/dev/null 2>&1; update-ca-certificates "
              "--fresh >/dev/null 2>&1 "
              "|| update-ca-trust >/dev/null 2>&1 || true; } && rm -f /usr/local/bin/vorn");
    // Without a certificate file the middle step shrinks to "true", so the command is still
    // removed after the DNS step.
    EXPECT_EQ(uninstall_script(Os::MacOs, ca, false),
              "if [ -f /etc/resolver/vorn.internal.vorn-backup ]; then mv "
              "/etc/resolver/vorn.internal.vorn-backup "
              "/etc/resolver/vorn.internal; else rm -f /etc/resolver/vorn.internal; fi && true && "
              "rm -f /usr/local/bin/vorn");
    // With the file present, its path appears both for remove-trusted-cert and inside the
    // fingerprint command. Single quotes work there because $(...) starts its own quoting even
    // within double quotes.
    EXPECT_EQ(uninstall_script(Os::MacOs, ca, true),
              "if [ -f /etc/resolver/vorn.internal.vorn-backup ]; then mv "
              "/etc/resolver/vorn.internal.vorn-backup "
              "/etc/resolver/vorn.internal; else rm -f /etc/resolver/vorn.internal; fi && "
              "(security remove-trusted-cert "
              "-d '/home/o'\\''brien/.config/vorn/ca.pem' || true) && (security delete-certificate "
              "-Z \"$(openssl x509 "
              "-in '/home/o'\\''brien/.config/vorn/ca.pem' -noout -fingerprint -sha1 | sed "
              "'s/.*=//; s/://g')\" "
              "/Library/Keychains/System.keychain || true) && rm -f /usr/local/bin/vorn");
    // PowerShell also accepts the typographic apostrophe as a single quote, so it must be doubled
    // like the plain one. The literals are split before "Brien" because B is a hex digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(
        uninstall_script(Os::Windows,
                         "C:\\Users\\O\xE2\x80\x99"
                         "Brien\\ca.pem",
                         true),
        "Get-DnsClientNrptRule | Where-Object Comment -eq 'vorn' | Remove-DnsClientNrptRule "
        "-Force\n"
        "Clear-DnsClientCache\n"
        "if (Test-Path -LiteralPath 'C:\\Users\\O\xE2\x80\x99\xE2\x80\x99"
        "Brien\\ca.pem') { certutil -delstore Root "
        "(New-Object "
        "System.Security.Cryptography.X509Certificates.X509Certificate2('C:\\Users\\O\xE2\x80\x99"
        "\xE2\x80\x99"
        "Brien\\ca.pem')).Thumbprint | Out-Null }");
}

// A refused elevation must leave enough behind for a second run to finish the job.
TEST(Uninstall, ADeclinedPromptLeavesTheRestForARerun) {
    Laptop laptop;
    FakeHost host;
    host.on_any("mutagen", ok_output());
    // Stands for a prompt that was cancelled: sudo ran but did not succeed.
    host.on_status("sudo", false);
    BufferSink out;
    auto r = uninstall_laptop(host, laptop.home.path(), Os::Linux, core::Elevation::Sudo, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "removing the certificate, DNS route and vorn command failed or was cancelled; see "
              "the output above");
    // The config folder, the tools and the ssh block are handled after the elevated script, so all
    // three must still be there.
    EXPECT_TRUE(fs::exists(laptop.cfg / "laptop.json"));
    EXPECT_TRUE(fs::exists(laptop.tools / "mutagen"));
    EXPECT_NE(test::read_text(laptop.home / ".ssh" / "config").find("# >>> vorn >>>"),
              std::string::npos);
    // These are the four terminations, which come before the prompt. The listing and the daemon
    // stop are not reached.
    EXPECT_EQ(host.calls_of("mutagen").size(), 4u);

    // A new host without the refusal, over the same laptop: sessions already ended once must not
    // hinder the second run.
    FakeHost approving;
    auto again =
        uninstall_laptop(approving, laptop.home.path(), Os::Linux, core::Elevation::Sudo, out);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_FALSE(fs::exists(laptop.cfg));
}

// Mutagen goes only when nothing else needs it: missing, or listing no session.
TEST(Uninstall, MutagenStaysForTheUsersOwnSessions) {
    // One Mutagen situation and its outcome. In extra_line, "{}" stands for the tools folder,
    // whose path is known only once the laptop exists.
    struct Case {
        std::optional<core::CommandOutput> list;  // none: no mutagen at all
        bool tools_kept;
        std::string extra_line;
    };
    const std::string listing = "Name: photos\nIdentifier: sync_x\n";
    // In order: a named session keeps the tools and says why; a listing that failed keeps them
    // silently, as nothing is known about sessions; no Mutagen at all lets them go; a listing
    // without "Name:" lets them go too.
    const std::vector<Case> cases = {
        {ok_output(listing), true,
         "  The Mutagen in {} still runs your other sync sessions, so it stays.\n"},
        {failed_output("Error: unable to connect to daemon"), true, ""},
        {std::nullopt, false, ""},
        {ok_output("--------\n"), false, ""},
    };
    for (const auto& c : cases) {
        Laptop laptop;
        FakeHost host;
        // Without a list value nothing is scripted for Mutagen, which plays the missing program.
        // Otherwise the answer for exactly "sync list" has to win over the general one.
        if (c.list) {
            host.on_any("mutagen", ok_output());
            host.on("mutagen", {"sync", "list"}, *c.list);
        }
        BufferSink out;
        ASSERT_TRUE(
            uninstall_laptop(host, laptop.home.path(), Os::Linux, core::Elevation::Sudo, out).ok());
        const fs::path parent = laptop.home / ".local" / "share" / "vorn";
        EXPECT_EQ(fs::exists(laptop.tools / "mutagen"), c.tools_kept);
        EXPECT_EQ(host.calls_of("secret-tool").size(), 1u);  // the app token is cleared too
        std::string extra = c.extra_line;
        // Cases with an empty extra line have no placeholder and stay as they are.
        if (auto at = extra.find("{}"); at != std::string::npos)
            extra.replace(at, 2, parent.string());
        // An exact comparison, so the failed listing is also shown to produce no message about
        // other sessions.
        EXPECT_EQ(out.text(),
                  "vorn was removed from this laptop. Your synced folder and ~/vorn-share stay as "
                  "they are.\n" +
                      extra);
        // Gathers whether any recorded call was the daemon stop. When Mutagen is missing the call
        // is still expected, because the check is for the program file in our tools folder and not
        // for an answer from the program.
        bool stopped = false;
        for (const auto& call : host.calls_of("mutagen"))
            stopped |= call.args == Args{"daemon", "stop"};
        EXPECT_EQ(stopped, !c.tools_kept);  // the tools folder holds our program in every case
        EXPECT_FALSE(fs::exists(laptop.cfg));
        laptop.expect_user_files_kept();
    }
}

// Covers the steps that differ by platform: the login keychain on macOS and the closing hint on
// Windows.
TEST(Uninstall, MacOsAndWindowsSteps) {
    Laptop laptop;
    FakeHost host;
    host.on_any("osascript", ok_output());
    BufferSink out;
    ASSERT_TRUE(
        uninstall_laptop(host, laptop.home.path(), Os::MacOs, core::Elevation::Osascript, out)
            .ok());
    const auto security = host.calls_of("security");
    ASSERT_EQ(security.size(), 2u);  // the login keychain's trust, then the app token
    // The trust is removed by file path, so this call has to come while ca.pem still exists.
    EXPECT_EQ(security[0].args, (Args{"remove-trusted-cert", (laptop.cfg / "ca.pem").string()}));
    EXPECT_EQ(security[1].args[0], "delete-generic-password");
    const auto sh = host.calls_of("sh");
    // The deletion by fingerprint is recorded under sh and not under security, since it needs the
    // shell's substitution. args[0] is "-c" and args[1] the command line.
    ASSERT_EQ(sh.size(), 1u);
    EXPECT_NE(sh[0].args[1].find("security delete-certificate -Z \"$(openssl x509 -in '"),
              std::string::npos);
    // NSS databases are handled on Linux only.
    EXPECT_EQ(host.calls_of("certutil").size(), 0u);

    // A second laptop, as the first has already been uninstalled.
    Laptop windows;
    FakeHost win;
    win.on_any("powershell", ok_output());
    BufferSink win_out;
    ASSERT_TRUE(uninstall_laptop(win, windows.home.path(), Os::Windows, core::Elevation::PowerShell,
                                 win_out)
                    .ok());
    // Windows adds the hint about vorn.exe, which the uninstall does not delete itself.
    EXPECT_EQ(
        win_out.text(),
        "vorn was removed from this laptop. Your synced folder and ~/vorn-share stay as they are.\n"
        "  Delete vorn.exe yourself if you installed the command; the app is removed from Settings "
        "> Apps.\n");
}

}  // namespace
}  // namespace vorn::cli
