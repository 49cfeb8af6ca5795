/*
 * Runs the whole connection as one fixed sequence: check the folder, find the server, set up SSH,
 * fetch the certificate, get it trusted, start the syncs, write the record. Later steps build on
 * earlier ones: the ssh calls use the host alias "vorn" that the SSH step writes, and the trust
 * step reads the ca.pem stored just before it. The helpers above connect_laptop each cover one
 * step and hand failures back as values, which end the run.
 */
#include "connect_flow.h"

#include "folders.h"
#include "fs_util.h"
#include "path_text.h"
#include "settings.h"
#include "text.h"
// Steps of other areas, in the order the flow calls them.
#include "ca_check.h"
#include "code_folder_check.h"
#include "elevation.h"
#include "laptop_config.h"
#include "mutagen_install.h"
#include "share_sessions.h"
#include "ssh_access.h"
#include "sync_lock.h"
#include "sync_rules.h"
#include "tailnet.h"
#include "tailscale_install.h"
#include "trust_dns.h"
#include "user_trust.h"

namespace vorn::core {

namespace {

// Both paths are relative, so they resolve against the home folder in which ssh starts a remote
// command.
constexpr const char* server_ca_path = ".local/share/vorn/ca.cert.pem";
constexpr const char* older_server_ca_path = ".local/share/tulm/ca.cert.pem";

std::string trust_title(Os os) {
    const std::string what = std::string("Trusting the certificate and sending *.") +
                             settings::dns_suffix + " to your server ";
    return what + (os == Os::Windows ? "(asks for administrator approval once)"
                                     : "(asks for your password once)");
}

// The address appears only in the error text. The connection itself goes to the alias "vorn", so
// the SSH block must be written first.
Status test_login(HostSystem& host, const std::string& address) {
    // BatchMode makes ssh fail instead of asking for a password. accept-new stores the key of a
    // host seen for the first time but still refuses one that has changed. The remote command
    // "true" does nothing, so success means the login worked.
    auto run = host.run_output("ssh",
                               {"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o",
                                "StrictHostKeyChecking=accept-new", "vorn", "true"},
                               std::nullopt);
    // An error here means there is no result from ssh at all; a refused login is a result with
    // success unset and gets the advice below.
    if (!run) return run.error();
    if (run->success) return {};
    return CoreError::message("cannot log in as dev@" + address + ": " + trim(run->stderr_text) +
                              "\nThis laptop's SSH key is not on the server yet. Add its public "
                              "key (for example ~/.ssh/id_ed25519.pub; no "
                              "key yet? run ssh-keygen -t ed25519) on your server's page at " +
                              settings::service_host + " under SSH keys, then rerun.");
}

// The server's certificate authority, checked and written out again: only the certificate
// the check saw is ever stored and trusted.
Result<std::string> fetch_ca(HostSystem& host) {
    // The older path is read only if the first cat fails. The first one's complaint is discarded,
    // so the error text names just the older path when both are absent.
    auto run = host.run_output("ssh",
                               {"vorn", std::string("cat ") + server_ca_path +
                                            " 2>/dev/null || cat " + older_server_ca_path},
                               std::nullopt);
    if (!run) return run.error();
    // A file that exists but holds no certificate makes cat succeed, so the text is checked as
    // well as the exit status.
    if (!run->success || run->stdout_text.find("BEGIN CERTIFICATE") == std::string::npos) {
        return CoreError::message(no_local_ca_message(trim(run->stderr_text)));
    }
    return check_ca_certificate(run->stdout_text);
}

// Whether laptop.json names another server or address than the one just found. Without a
// readable record there is nothing to compare with.
bool is_another_server(const fs::path& home, const std::string& server,
                       const std::string& address) {
    auto old = load_laptop_config(home);
    return old && (old->server != server || old->address != address);
}

// An old session's history must never meet another server's files: it would take their
// differences for deletions. Its contents on that server are stale anyway, so no flush.
Status start_sessions_afresh(HostSystem& host, const fs::path& cfg, TextSink& sink) {
    {
        // The lock covers the three stops and is released at the end of this block. The first
        // session that cannot be stopped ends the loop with its error.
        auto lock = SyncLock::acquire(cfg);
        if (!lock) return lock.error();
        for (const char* name : {code_session, share_session, share_out_session})
            VORN_TRY(stop_sync_session(host, name));
    }
    return sink.write(
        "  This laptop synced with another server before; its sync sessions start afresh.\n");
}

}  // namespace

Status connect_laptop(HostSystem& host, const ConnectOptions& o, TextSink& sink) {
    // This check comes before anything is written, so a refusal leaves the laptop as it was. With
    // force the sessions are not even listed.
    if (!o.force) {
        if (auto concern = check_code_folder(host, o.code_dir)) {
            return CoreError::message(
                *concern +
                "\nPick a folder of its own with --code-dir <folder>, or run again with --force "
                "to sync it anyway.");
        }
    }
    // Size alone never stops the run; only a failing sink does.
    if (auto note = code_folder_size_note(o.code_dir))
        VORN_TRY(sink.write("Note: " + *note + "\n"));

    VORN_TRY(write_step(sink, "Finding your server on Tailscale"));
    VORN_TRY(install_tailscale(host, o.os, o.elevation, sink));
    auto address = tailnet::find_server_on_tailnet(host, o.os, o.server);
    if (!address) return address.error();
    VORN_TRY(sink.write("  " + o.server + " is " + *address + "\n"));
    // Read before anything of this run is written; the record itself is written last.
    const bool another_server = is_another_server(o.home, o.server, *address);

    VORN_TRY(write_step(sink, "SSH"));
    VORN_TRY(write_ssh_block(o.home, *address));
    VORN_TRY(test_login(host, *address));

    VORN_TRY(write_step(sink, "Fetching the environment's certificate"));
    auto ca = fetch_ca(host);
    if (!ca) return ca.error();
    const fs::path cfg = config_dir(o.home);
    const fs::path ca_path = cfg / "ca.pem";
    VORN_TRY(create_dirs(cfg));
    VORN_TRY(write_file(ca_path, *ca));

    VORN_TRY(write_step(sink, trust_title(o.os)));
    // With Osascript the certificate goes into the login keychain first, and the script builder is
    // told so through the same flag.
    const bool keychain_first = o.elevation == Elevation::Osascript;
    if (keychain_first) VORN_TRY(trust_in_login_keychain(host, o.home, ca_path));
    auto script = build_trust_and_dns_script(host, o.os, ca_path, *address, keychain_first, sink);
    if (!script) return script.error();
    // Two different outcomes: an error when the elevated run gives no answer, and false when the
    // script failed or the approval was declined.
    auto approved = run_elevated(o.elevation, host, *script);
    if (!approved) return approved.error();
    if (!*approved) {
        return CoreError::message(
            "trusting the certificate and setting up DNS failed or was cancelled; see the output "
            "above");
    }
    VORN_TRY(warn_missing_clipboard_tools(host, o.os, sink));
    VORN_TRY(trust_in_nss(host, o.os, ca_path, o.home, sink));

    VORN_TRY(write_step(sink, "File sync"));
    VORN_TRY(install_mutagen(host, o.home, sink));
    // This has to follow the Mutagen install, since stopping a session needs Mutagen, and precede
    // apply_sync_rules, which would otherwise meet the old sessions.
    if (another_server) VORN_TRY(start_sessions_afresh(host, cfg, sink));
    VORN_TRY(apply_sync_rules(host, cfg, o.code_dir, sink));
    VORN_TRY(setup_sharing(host, o.home, sink));

    auto json = save_laptop_config(LaptopConfig{o.server, *address, o.code_dir});
    if (!json) return json.error();
    // Written only after each sync step has succeeded. If one fails after a change of server, the
    // old record stays, so the next run still sees another server and starts the sessions afresh
    // again.
    VORN_TRY(write_file(cfg / "laptop.json", *json));

    VORN_TRY(sink.write("\n"));
    VORN_TRY(sink.write("Your laptop is connected.\n"));
    VORN_TRY(sink.write("  Code: " + utf8_from_path(o.code_dir) + " <-> vorn:~/Code\n"));
    VORN_TRY(sink.write(std::string("  Sites: https://<folder>.") + settings::dns_suffix +
                        " for each folder in it\n"));
    VORN_TRY(sink.write("  Terminal and agents: ssh vorn\n"));
    return {};
}

}  // namespace vorn::core
