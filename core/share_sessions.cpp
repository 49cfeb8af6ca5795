/*
 * Keeps the laptop's share folder and the server's copy of it in step through two one-way mutagen
 * sessions, one for each direction. setup_sharing drives the rest: under a lock it ends the
 * outdated session, moves an old folder, creates and prunes the local folders, prepares the server
 * over ssh and then creates whichever sessions are missing. It can be run again, because each step
 * first looks at what already exists. Failures of mutagen itself end the setup, while an
 * unprepared server folder or an oversized file only produces a warning.
 */
#include "share_sessions.h"

#include <system_error>

#include "folders.h"
#include "fs_util.h"
#include "macos_shots.h"
#include "path_text.h"
#include "share_settings.h"
#include "sync_lock.h"
#include "text.h"

namespace vorn::core {
namespace {

// An error result means there is no command output at all; a command that ran and failed comes
// back with success false. Callers test the two separately.
Result<CommandOutput> mutagen(HostSystem& host, Args args) {
    return host.run_output("mutagen", args, std::nullopt);
}

// Terminates the session when it is listed; a failed terminate is left for the next run.
Status terminate_if_listed(HostSystem& host, const std::string& name) {
    auto exists = sync_session_exists(host, name);
    if (!exists) return exists.error();
    if (!*exists) return {};
    auto run = mutagen(host, {"sync", "terminate", name});
    if (!run) return run.error();
    return {};
}

// Gives a vorn-shots folder its current name, files included. Each failure leaves things as they
// are, and setup then goes on with a new folder.
void move_old_share_folder(HostSystem& host, const fs::path& home) {
    const fs::path old_dir = home / "vorn-shots";
    const fs::path new_dir = share_dir(home);
    std::error_code ec;
    // symlink_status does not follow links, so a link named vorn-shots is left alone.
    if (!fs::is_directory(fs::symlink_status(old_dir, ec))) return;
    (void)fs::symlink_status(new_dir, ec);
    if (!ec) return;  // the current folder exists: nothing to move
    fs::rename(old_dir, new_dir, ec);
    if (ec) return;
    auto where =
        host.run_output("defaults", {"read", "com.apple.screencapture", "location"}, std::nullopt);
    // The macOS screenshot setting is changed only if it still names the folder just moved; a
    // location the user chose elsewhere stays.
    if (where && where->success && same_path(path_from_utf8(trim(where->stdout_text)), old_dir)) {
        (void)set_screenshot_folder(host, home);
    }
}

// A session that already exists is left as it is, so changed arguments in create take effect only
// once the old session has been terminated.
Status create_session_if_missing(HostSystem& host, const std::string& name, Args create) {
    auto exists = sync_session_exists(host, name);
    if (!exists) return exists.error();
    if (*exists) return {};
    // In this mode the second endpoint is made an exact copy of the first, deletions included, so
    // the order of the endpoints in create decides which side is overwritten.
    Args args = {"sync", "create", "--name", name, "--mode", "one-way-replica"};
    args.insert(args.end(), create.begin(), create.end());
    auto run = mutagen(host, args);
    if (!run) return run.error();
    if (!run->success) {
        return CoreError::message("starting the file sharing sync failed: " +
                                  trim(run->stderr_text));
    }
    return {};
}

}  // namespace

fs::path share_dir(const fs::path& home) {
    return home / "vorn-share";
}

// Judged by the exit status alone: a list command that ran but failed for another reason also
// counts as no session.
Result<bool> sync_session_exists(HostSystem& host, const std::string& name) {
    auto run = mutagen(host, {"sync", "list", name});
    if (!run) return run.error();
    return run->success;
}

// Terminating a session that does not exist fails as well, so a failure counts only if the session
// is still listed afterwards. The message then quotes the terminate run, not the list run.
Status stop_sync_session(HostSystem& host, const std::string& name) {
    auto run = mutagen(host, {"sync", "terminate", name});
    if (!run) return run.error();
    if (run->success) return {};
    auto still = sync_session_exists(host, name);
    if (!still) return still.error();
    if (*still) {
        return CoreError::message("cannot stop the old file sync session " + name + ": " +
                                  command_failure_text(run));
    }
    return {};
}

std::string command_failure_text(const Result<CommandOutput>& run) {
    if (!run) return core_error_text(run.error());
    return trim(run->stderr_text);
}

std::string prepare_server_share(const std::string& folder, std::uint32_t days) {
    const std::string path = "Share/" + folder_name_for_shell(folder);
    // The rename must come before mkdir, which would create Share and so block it. It runs only
    // for a real Shots folder with no Share present, and the link left behind keeps old paths
    // working.
    std::string line =
        "cd && if [ -d Shots ] && [ ! -L Shots ] && [ ! -e Share ]; then mv Shots Share && ln -s "
        "Share Shots; fi && mkdir -p " +
        path + "/out";
    if (days != 0) {
        // Widened before multiplying: 3,000,000 days are 4,320,000,000 minutes, more than 32 bits
        // hold.
        const std::uint64_t minutes = static_cast<std::uint64_t>(days) * 1440;
        // The prune test comes first so that find never enters keep. With 7 days the rest removes
        // files, in subfolders too, older than 10080 minutes.
        line += " && find " + path + " -path " + path + "/keep -prune -o -type f -mmin +" +
                std::to_string(minutes) + " -exec rm -f {} +";
    }
    return line;
}

// Looks at the top level only and skips folders and links, so keep and from-server are untouched.
// An entry that cannot be read is passed over.
void prune_share_folder(const fs::path& folder, std::chrono::system_clock::time_point now,
                        std::uint64_t max_age_seconds) {
    using namespace std::chrono;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    // File times use file_clock, whose epoch may differ from the system clock's, so now is
    // converted before the two are compared.
    const auto now_f = file_clock::from_sys(time_point_cast<file_clock::duration>(now));
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const auto type = it->symlink_status(ec).type();
        if (ec || type == fs::file_type::directory || type == fs::file_type::symlink) continue;
        const auto modified = fs::last_write_time(it->path(), ec);
        if (ec || modified > now_f) continue;  // a file dated after now stays
        // Whole seconds of age, compared in 64 bits: no time point is formed from the age,
        // so any keep-days value is safe.
        const auto age = duration_cast<seconds>(now_f - modified).count();
        // The age cannot be negative here, since later dates were skipped above. A file exactly at
        // the limit stays: with 7 days, 604800 seconds is kept and 604801 is removed.
        if (static_cast<std::uint64_t>(age) > max_age_seconds) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// Checks the share folder and keep, without going deeper. The limit itself is allowed, the same
// bound that sending uses.
std::vector<fs::path> large_shared_files(const fs::path& share) {
    std::vector<fs::path> found;
    for (const fs::path& dir : {share, share / "keep"}) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const auto type = it->symlink_status(ec).type();
            if (ec || type == fs::file_type::directory || type == fs::file_type::symlink) continue;
            const auto size = fs::file_size(it->path(), ec);
            if (!ec && size > large_file_bytes) found.push_back(it->path());
        }
    }
    return found;
}

Status setup_sharing(HostSystem& host, const fs::path& home, TextSink& out) {
    // Without a working mutagen there is nothing to set up, and that counts as success.
    if (auto v = mutagen(host, {"version"}); !v || !v->success) return {};
    auto lock = SyncLock::acquire(config_dir(home));
    if (!lock) return lock.error();

    VORN_TRY(terminate_if_listed(host, old_shots_session));
    // Turning sharing off ends both sessions but leaves the files on either side in place.
    if (!sharing_enabled(home)) {
        VORN_TRY(terminate_if_listed(host, share_session));
        VORN_TRY(terminate_if_listed(host, share_out_session));
        return out.write("  File sharing is off.\n");
    }

    // Has to precede create_dirs: once the new folder exists, the old one is no longer moved.
    move_old_share_folder(host, home);
    const fs::path share = share_dir(home);
    const fs::path inbox = share / "from-server";
    VORN_TRY(create_dirs(inbox));
    VORN_TRY(create_dirs(share / "keep"));

    const std::uint32_t days = share_keep_days(home);
    // A setting of 0 days turns pruning off, here and in the server command.
    if (days != 0) {
        prune_share_folder(share, std::chrono::system_clock::now(), std::uint64_t{days} * 86'400);
    }

    auto folder = shots_folder_name(host, home);
    if (!folder) return folder.error();

    auto prepared =
        host.run_output("ssh", {"vorn", prepare_server_share(*folder, days)}, std::nullopt);
    if (!prepared || !prepared->success) {
        VORN_TRY(out.write("  warning: cannot prepare ~/Share/" + *folder +
                           " on the server: " + command_failure_text(prepared) + "\n"));
    }

    const std::string server = "vorn:Share/" + *folder;
    // The two ignored folders carry the opposite direction. Without them the replica would send
    // received files back to the server and delete the contents of its out folder.
    VORN_TRY(create_session_if_missing(
        host, share_session,
        {"--ignore", "/from-server", "--ignore", "/out", utf8_from_path(share), server}));
    // Here the server comes first and is the source, so a file that disappears from out also
    // disappears from from-server.
    VORN_TRY(create_session_if_missing(host, share_out_session,
                                       {server + "/out", utf8_from_path(inbox)}));

    const std::string root = server_share_root;
    VORN_TRY(out.write("  File sharing: " + utf8_from_path(share) + " -> " + root + "/" + *folder +
                       " on the server\n"));
    VORN_TRY(out.write("  From the server: " + root + "/" + *folder + "/out -> " +
                       utf8_from_path(inbox) + "\n"));
    for (const fs::path& large : large_shared_files(share)) {
        VORN_TRY(out.write("  warning: " + utf8_from_path(large) +
                           " is over 500 MB; move it another way (scp, rsync)\n"));
    }
    return {};
}

}  // namespace vorn::core
