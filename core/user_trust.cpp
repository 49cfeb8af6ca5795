/*
 * Adds the environment's certificate to the trust stores a user can change alone, by running
 * certutil or security through the host. On Linux, trust_in_nss runs certutil on each database
 * that find_nss_databases returns, then writes at most one advice line for them all. On macOS a
 * single security call does the work, and its failure goes back to the caller as an error.
 */
#include "user_trust.h"

#include <algorithm>

#include "path_text.h"
#include "text.h"

namespace vorn::core {

namespace fs = std::filesystem;

std::vector<fs::path> find_nss_databases(const fs::path& home) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (fs::is_directory(home / ".pki/nssdb", ec)) out.push_back(home / ".pki/nssdb");
    for (const char* root : {".mozilla/firefox", "snap/firefox/common/.mozilla/firefox",
                             ".var/app/org.mozilla.firefox/.mozilla/firefox"}) {
        std::vector<fs::path> profiles;
        fs::directory_iterator it(home / root, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            // Kept apart from ec, which ends the walk: an entry that cannot be examined is passed
            // over and the next one is still read.
            std::error_code entry_ec;
            if (fs::is_regular_file(it->path() / "cert9.db", entry_ec))
                profiles.push_back(it->path());
        }
        ec.clear();
        // Folder order is unspecified, so each root's profiles are sorted before they join the
        // list; the roots keep their own order.
        std::sort(profiles.begin(), profiles.end());
        out.insert(out.end(), profiles.begin(), profiles.end());
    }
    return out;
}

Status trust_in_nss(HostSystem& host, Os os, const fs::path& ca_path, const fs::path& home,
                    TextSink& sink) {
    if (os != Os::Linux) return {};
    const fs::path shared_db = home / ".pki/nssdb";
    bool failed = false, browser_took_it = false;
    for (const fs::path& db : find_nss_databases(home)) {
        const std::string dir = "sql:" + utf8_from_path(db);
        // "C,," trusts the authority for TLS servers only, leaving the mail and code signing
        // fields empty.
        const Args add = {
            "-d", dir, "-A", "-t", "C,,", "-n", kNssNickname, "-i", utf8_from_path(ca_path)};
        auto run = host.run_output("certutil", add, std::nullopt);
        // NSS refuses a different certificate under a nickname already in use, which is what
        // a server's new CA meets: the old one under our nickname is removed, then added again.
        if (run && !run->success && run->stderr_text != "certutil: not found") {
            // If the removal fails, run still holds the first refusal and the database counts as
            // failed.
            auto removed =
                host.run_output("certutil", {"-d", dir, "-D", "-n", kNssNickname}, std::nullopt);
            if (removed && removed->success) run = host.run_output("certutil", add, std::nullopt);
        }
        if (!run || !run->success) {
            failed = true;
        } else if (db != shared_db) {
            browser_took_it = true;
        }
    }
    // One failed database outweighs the successes: with two profiles and one refusal, only the
    // certutil advice is written.
    if (failed) {
        return sink.write(
            "  Browsers: install certutil (libnss3-tools) and rerun to trust the certificate in "
            "Chrome and Firefox "
            "too.\n");
    }
    if (browser_took_it) return sink.write("  Firefox trusts the certificate after a restart.\n");
    return {};
}

std::string login_keychain_path(const fs::path& home) {
    return utf8_from_path(home / "Library/Keychains/login.keychain-db");
}

Status trust_in_login_keychain(HostSystem& host, const fs::path& home, const fs::path& ca_path) {
    auto run = host.run_output("security",
                               {"add-trusted-cert", "-r", "trustRoot", "-k",
                                login_keychain_path(home), utf8_from_path(ca_path)},
                               std::nullopt);
    if (!run) return run.error();
    if (!run->success) {
        return CoreError::message(
            "trusting the environment's certificate failed or was cancelled: " +
            trim(run->stderr_text));
    }
    return {};
}

}  // namespace vorn::core
