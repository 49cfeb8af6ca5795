/*
 * Takes the program off a laptop: sync sessions first, config folder last. Steps that need
 * elevated rights are joined by uninstall_script into one script for a single run_elevated call;
 * the rest run as the user before and after it. The order matters because ca.pem in the config
 * folder is what the certificate steps read to know which certificate to delete. If the elevated
 * script fails, the run stops with the ssh block, tools and config folder still in place, so it
 * can be repeated.
 */
#include "uninstall.h"

#include "app_token.h"
#include "disconnect_flow.h"
#include "elevation.h"
#include "folders.h"
#include "path_text.h"
#include "settings.h"
#include "ssh_access.h"
#include "text.h"
#include "trust_dns.h"
#include "user_trust.h"

namespace vorn::cli {

namespace fs = std::filesystem;
using core::Os;

namespace {

// Shell text that yields the certificate's SHA-1 as bare hex. From a line ending in
// "Fingerprint=AB:CD", sed drops everything up to the equals sign and then the colons, leaving
// ABCD, the form that security -Z takes.
constexpr const char* fingerprint_of =
    "$(openssl x509 -in {} -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')";

// The path must arrive already quoted for the shell, since it is pasted in as is. The template
// holds one "{}", so find succeeds, and braces inside the path are left alone.
std::string sha1_of(const std::string& quoted_ca) {
    std::string text = fingerprint_of;
    return text.replace(text.find("{}"), 2, quoted_ca);
}

// Returns a command meant to stand between two && operators, so a certificate that is already gone
// must still count as success.
std::string posix_certificate_part(Os os, const fs::path& ca, bool ca_exists) {
    const std::string q = core::quote_for_shell(core::utf8_from_path(ca));
    if (os == Os::MacOs) {
        // Without the file there is no fingerprint to search by; "true" keeps the && chain going.
        if (!ca_exists) return "true";
        return "(security remove-trusted-cert -d " + q +
               " || true) && (security delete-certificate -Z \"" + sha1_of(q) +
               "\" /Library/Keychains/System.keychain || true)";
    }
    // Joined with single spaces and not quoted, so the table's paths must stay free of spaces and
    // shell characters.
    std::string anchors;
    for (const auto& a : ca_anchor_paths()) anchors += (anchors.empty() ? "" : " ") + a;
    // The anchor files go before the stores are rebuilt, or the rebuild would pick them up again.
    // The update tools are tried in turn, and a system where none works is not an error.
    return "rm -f " + anchors + " && { trust anchor --remove " + q +
           " >/dev/null 2>&1; update-ca-certificates --fresh >/dev/null 2>&1 || update-ca-trust "
           ">/dev/null 2>&1 || "
           "true; }";
}

// Works on the user's own keychain, so it runs without elevation. Results are dropped because an
// entry that is not there must not stop the uninstall. The deletion goes through sh for the sake
// of the $(...) fingerprint, which needs ca.pem to exist.
void remove_login_keychain_trust(core::HostSystem& host, const fs::path& home, const fs::path& ca) {
    (void)host.run_output("security", {"remove-trusted-cert", core::utf8_from_path(ca)},
                          std::nullopt);
    const std::string line = "security delete-certificate -Z \"" +
                             sha1_of(core::quote_for_shell(core::utf8_from_path(ca))) + "\" " +
                             core::quote_for_shell(core::login_keychain_path(home));
    (void)host.run_output("sh", {"-c", line}, std::nullopt);
}

// With the error_code form, a path that cannot be examined counts as no file instead of throwing.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Deletes a folder; a failure is a note for the user, not an error of the run.
core::Status remove_folder(const fs::path& folder, core::TextSink& sink) {
    std::error_code ec;
    // A folder that does not exist is no error for remove_all, so a repeated run writes no note.
    fs::remove_all(folder, ec);
    if (!ec) return {};
    return core::write_note(sink, "cannot delete " + core::utf8_from_path(folder) + ": " +
                                      core::CoreError::os(ec).text());
}

// With the tools folder gone, the app's link to the installed command would dangle; a file
// there that is not that link is the user's own and stays.
void remove_command_link(const fs::path& home) {
    const fs::path link = core::user_command_link(home);
    std::error_code ec;
    // is_symlink looks at the link itself, so it still answers true after the link's target was
    // deleted.
    if (!fs::is_symlink(link, ec)) return;
    if (fs::read_symlink(link, ec) != core::bin_dir(home) / "vorn" || ec) return;
    fs::remove(link, ec);
}

}  // namespace

std::vector<std::string> ca_anchor_paths() {
    std::vector<std::string> paths;
    for (const auto& row : core::kLinuxAnchors)
        paths.push_back(std::string(row.folder) + "/" + row.file_name);
    return paths;
}

// On POSIX the parts are chained with &&, so a failing DNS step fails the whole script. On Windows
// ca_exists is not used: the script tests for the file itself.
std::string uninstall_script(Os os, const fs::path& ca, bool ca_exists) {
    if (os == Os::Windows) {
        const std::string q = core::quote_powershell(core::utf8_from_path(ca));
        return core::build_dns_undo_script(os) + "\nif (Test-Path -LiteralPath " + q +
               ") { certutil -delstore Root (New-Object "
               "System.Security.Cryptography.X509Certificates.X509Certificate2(" +
               q + ")).Thumbprint | Out-Null }";
    }
    return core::build_dns_undo_script(os) + " && " + posix_certificate_part(os, ca, ca_exists) +
           " && rm -f /usr/local/bin/vorn";
}

core::Status uninstall_laptop(core::HostSystem& host, const fs::path& home, Os os,
                              core::Elevation elevation, core::TextSink& sink) {
    // Sessions end while Mutagen and the ssh block are still in place.
    core::terminate_sync_sessions(host, home);
    const fs::path cfg = core::config_dir(home);
    const fs::path ca = cfg / "ca.pem";
    const bool ca_exists = regular_file(ca);
    if (os == Os::MacOs && ca_exists) remove_login_keychain_trust(host, home, ca);

    // An error means the script could not be run; a false value means it ran without success, for
    // example after a declined prompt.
    auto done = core::run_elevated(elevation, host, uninstall_script(os, ca, ca_exists));
    if (!done) return done.error();
    if (!*done) {
        return core::CoreError::message(
            "removing the certificate, DNS route and vorn command failed or was cancelled; see the "
            "output above");
    }
    if (os == Os::Linux) {
        // Results are ignored, as a database may not hold the certificate and certutil may not be
        // installed.
        for (const auto& db : core::find_nss_databases(home)) {
            (void)host.run_output(
                "certutil",
                {"-d", "sql:" + core::utf8_from_path(db), "-D", "-n", core::kNssNickname},
                std::nullopt);
        }
    }
    VORN_TRY(core::remove_ssh_block(home));

    // Only a listing that worked and shows no session lets Mutagen go; a failing one may
    // hide the user's own sessions.
    auto list = host.run_output("mutagen", {"sync", "list"}, std::nullopt);
    // A missing program can show up in two ways: as no result at all, or as a failed run with
    // exactly this text on stderr.
    const bool mutagen_missing =
        !list || (!list->success && list->stderr_text == "mutagen: not found");
    // The program's own sessions were terminated above, so a remaining "Name:" is taken as the
    // user's. "Name: photos" keeps the tools; a listing of "--------" alone lets them go.
    const bool no_sessions =
        list && list->success && list->stdout_text.find("Name:") == std::string::npos;
    const bool other_sessions = list && list->success && !no_sessions;
    const fs::path tools_parent = home / ".local" / "share" / "vorn";
    if (mutagen_missing || no_sessions) {
        const char* program = os == Os::Windows ? "mutagen.exe" : "mutagen";
        // Asked only when our copy is installed, and before the folder that holds it is deleted.
        if (regular_file(core::bin_dir(home) / program)) {
            (void)host.run_output("mutagen", {"daemon", "stop"}, std::nullopt);
        }
        VORN_TRY(remove_folder(tools_parent, sink));
        remove_command_link(home);
    }
    // Runs before the config folder goes, since that folder is passed to it.
    core::clear_app_token(host, os, cfg);
    VORN_TRY(remove_folder(cfg, sink));

    VORN_TRY(
        sink.write("vorn was removed from this laptop. Your synced folder and ~/vorn-share stay as "
                   "they are.\n"));
    if (os == Os::Windows) {
        VORN_TRY(
            sink.write("  Delete vorn.exe yourself if you installed the command; the app is "
                       "removed from Settings > Apps.\n"));
    }
    std::error_code ec;
    // The listing may come from a Mutagen installed elsewhere, so the message also requires our
    // tools folder to exist.
    if (other_sessions && fs::exists(tools_parent, ec)) {
        VORN_TRY(sink.write("  The Mutagen in " + core::utf8_from_path(tools_parent) +
                            " still runs your other sync sessions, so it stays.\n"));
    }
    return {};
}

}  // namespace vorn::cli
