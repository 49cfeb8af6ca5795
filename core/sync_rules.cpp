/*
 * Brings the one code sync session into line with the server's rules, driving ssh and mutagen
 * through the host and reporting through the sink. apply_sync_rules does the work under the
 * cross-process lock: it fetches the rules, compares them and the session's folder with what was
 * last applied, then keeps, ends or re-creates the session. The small helpers pick the ignore
 * patterns and project names it needs. The fetched rules are stored as applied at the very end, so
 * a run that stops on an error leaves the old ones to compare against next time.
 */
#include "sync_rules.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "fs_util.h"
#include "path_text.h"
#include "settings.h"
#include "share_sessions.h"
#include "sync_lock.h"
#include "text.h"

namespace vorn::core {
namespace {

Result<CommandOutput> mutagen(HostSystem& host, Args args) {
    return host.run_output("mutagen", args, std::nullopt);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::uint64_t unix_seconds() {
    using namespace std::chrono;
    const auto s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The server's rules. Only an ssh that never ran or could not reach the server (status 255)
// is an error: acting on stand-in rules then could re-create the session and bring
// server-only projects back. A missing or unreadable rules file means the defaults.
Result<SyncSpec> fetch_server_rules(HostSystem& host) {
    auto run = host.run_output("ssh", {"vorn", "cat .config/vorn/sync.json"}, std::nullopt);
    // Tested before the 255 check below, which would otherwise read an empty result.
    const bool not_started = !run || (!run->success && run->exit_code == -1);
    if (not_started || run->exit_code == 255) {
        return CoreError::message("cannot read the sync rules: " + command_failure_text(run));
    }
    if (!run->success) return default_sync_spec();
    auto parsed = parse_sync_spec(run->stdout_text);
    return parsed.spec ? *parsed.spec : default_sync_spec();
}

// Moves each returning project's stale copy aside; a name already taken there gets "-2",
// "-3", ... so nothing is ever replaced.
Status move_returning_projects(const fs::path& code_dir, const std::vector<std::string>& names,
                               TextSink& sink) {
    // One timestamp serves the whole batch, so its projects land in the same folder.
    const fs::path aside = old_copies_folder(code_dir, unix_seconds());
    VORN_TRY(create_dirs(aside));
    for (const auto& name : names) {
        for (std::uint64_t n = 1;; ++n) {
            const std::string target = n == 1 ? name : name + "-" + std::to_string(n);
            auto moved =
                rename_no_replace(code_dir / path_from_utf8(name), aside / path_from_utf8(target));
            // Projects moved before this one stay aside; they are gone from the code folder, so
            // the existence check of a later run passes over them.
            if (!moved) return moved.error();
            // False means the target name was taken, so the next number is tried.
            if (*moved) break;
        }
    }
    return sink.write("  Syncing again from the server: " + join(names) +
                      ". The older laptop copies are in " + utf8_from_path(aside) + ".\n");
}

Status create_code_session(HostSystem& host, const fs::path& code_dir, const SyncSpec& rules) {
    VORN_TRY(create_dirs(code_dir));
    // In two-way-resolved mode the first endpoint wins conflicts. The laptop folder is passed
    // first, so a stale laptop copy would overwrite the server's files if it were still there.
    Args args = {"sync", "create", "--name", code_session, "--mode", "two-way-resolved"};
    for (const auto& p : effective_ignores(rules)) args.push_back("--ignore=" + p);
    args.push_back(utf8_from_path(code_dir));
    args.push_back("vorn:Code");
    auto run = mutagen(host, args);
    if (!run) return run.error();
    if (!run->success)
        return CoreError::message("starting the file sync failed: " + trim(run->stderr_text));
    return {};
}

}  // namespace

bool is_sync_project_name(std::string_view name) {
    // Refusing a leading dot rules out "." and ".." as well as hidden names. With no slash in the
    // allowed characters, an accepted name is a single path component.
    if (name.empty() || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
}

// The leading slash ties a pattern to the sync root: "/web" ignores the top-level web but not
// api/web. Names that fail the check are left out.
std::vector<std::string> server_only_ignores(const SyncSpec& spec) {
    std::vector<std::string> out;
    for (const auto& n : spec.server_only) {
        if (is_sync_project_name(n)) out.push_back("/" + n);
    }
    return out;
}

std::vector<std::string> effective_ignores(const SyncSpec& spec) {
    std::vector<std::string> out = spec.ignores;
    // Mutagen lets a later pattern override an earlier one, so with the server-only entries last,
    // a negated pattern among the rules' own ignores cannot bring such a project back.
    for (auto& p : server_only_ignores(spec)) out.push_back(std::move(p));
    return out;
}

std::vector<std::string> returning_projects(const SyncSpec& new_rules, const SyncSpec& old_rules) {
    std::vector<std::string> out;
    for (const auto& n : new_rules.projects) {
        if (!is_sync_project_name(n) || contains(new_rules.server_only, n)) continue;
        // A project counts as returning only if it was not syncing before, either because sync was
        // off or because it was server-only. One that synced already has a current copy and stays
        // in place.
        if (!old_rules.enabled || contains(old_rules.server_only, n)) out.push_back(n);
    }
    return out;
}

std::vector<std::string> keep_existing_names(const std::vector<std::string>& names,
                                             const fs::path& code_dir) {
    std::vector<std::string> out;
    for (const auto& n : names) {
        std::error_code ec;
        (void)fs::status(code_dir / path_from_utf8(n), ec);
        if (!ec) out.push_back(n);
    }
    return out;
}

std::vector<std::string> server_only_with_copy(const SyncSpec& rules, const fs::path& code_dir) {
    std::vector<std::string> out;
    for (const auto& n : rules.server_only) {
        std::error_code ec;
        // The error code overload does not throw, so a path that cannot be examined counts as
        // having no copy.
        if (fs::is_directory(code_dir / path_from_utf8(n), ec)) out.push_back(n);
    }
    return out;
}

fs::path old_copies_folder(const fs::path& code_dir, std::uint64_t unix_seconds) {
    // Normalised first, because a path written with a trailing slash has an empty filename.
    const fs::path dir = normal_absolute(code_dir);
    const std::string name =
        dir.filename().empty() ? "Code" : decode_utf8_lossy(utf8_from_path(dir.filename()));
    const fs::path base = dir.has_relative_path() ? dir.parent_path() : dir;
    return base / path_from_utf8(name + "-vorn-old") / std::to_string(unix_seconds);
}

std::optional<std::string> listed_alpha_url(std::string_view listing) {
    bool in_alpha = false;
    for (const std::string& raw : lines(listing)) {
        const std::string line = trim(raw);
        if (line == "Alpha:")
            in_alpha = true;
        else if (in_alpha && line.starts_with("URL: "))
            return trim(line.substr(5));
    }
    return std::nullopt;
}

Status apply_sync_rules(HostSystem& host, const fs::path& config_dir, const fs::path& code_dir,
                        TextSink& sink) {
    // Checked before the lock is taken, because acquiring it would create the configuration
    // folder.
    if (auto v = mutagen(host, {"version"}); !v || !v->success) {
        return sink.write(
            std::string("  Mutagen is not installed, so nothing syncs yet. Install it (macOS: brew "
                        "install mutagen-io/mutagen/mutagen; Linux: ") +
            settings::mutagen_install_url + ") and rerun vorn laptop connect.\n");
    }
    // Held until this function returns, so listing, ending and creating the session and storing
    // the rules are one step to other holders.
    auto lock = SyncLock::acquire(config_dir);
    if (!lock) return lock.error();

    auto fetched = fetch_server_rules(host);
    if (!fetched) return fetched.error();
    const SyncSpec& rules = *fetched;
    // Without a readable applied copy the defaults stand in. They have sync on and nothing
    // server-only, so no project counts as returning and nothing is moved aside.
    const SyncSpec old_rules = load_applied_sync_spec(config_dir).value_or(default_sync_spec());

    auto listed = mutagen(host, {"sync", "list", code_session});
    if (!listed) return listed.error();
    // Mutagen did run here, so a failed status is taken to mean that there is no such session.
    const bool existed = listed->success;

    bool up_to_date = false;
    if (existed) {
        // A session made for another code folder must follow the folder the laptop now uses.
        const auto alpha = listed_alpha_url(listed->stdout_text);
        // A listing without an alpha URL counts as the same folder, so it does not cause a
        // re-creation by itself.
        const bool same_folder =
            !alpha || normal_absolute(path_from_utf8(*alpha)) == normal_absolute(code_dir);
        // The ignore lists are compared in order, so "a, b" against "b, a" re-creates the session.
        // A change in only the version or the project list does not.
        up_to_date = same_folder && rules.enabled == old_rules.enabled &&
                     effective_ignores(rules) == effective_ignores(old_rules);
        if (up_to_date) {
            VORN_TRY(sink.write("  The sync session is up to date.\n"));
        } else {
            // Pending changes are carried over while the old session still exists; if that fails,
            // the session is left running.
            auto flush = mutagen(host, {"sync", "flush", code_session});
            if (!flush) return flush.error();
            if (!flush->success) {
                return CoreError::message("cannot finish syncing before applying the new rules: " +
                                          trim(flush->stderr_text));
            }
            VORN_TRY(stop_sync_session(host, code_session));
        }
    }

    if (up_to_date) {
        // the session stays as it is
    } else if (!rules.enabled) {
        VORN_TRY(sink.write(
            "  File sync is off for this server: open projects over SSH (ssh vorn). Your copy in " +
            utf8_from_path(code_dir) + " stays as it is.\n"));
    } else {
        // This has to happen between the two sessions: under the new one the stale copies would
        // already be syncing, and moving them away would count as deleting the projects.
        const auto moving = keep_existing_names(returning_projects(rules, old_rules), code_dir);
        if (!moving.empty()) VORN_TRY(move_returning_projects(code_dir, moving, sink));
        VORN_TRY(create_code_session(host, code_dir, rules));
        if (existed) VORN_TRY(sink.write("  Applied the new sync rules.\n"));
    }

    // Runs for an up-to-date session too, so the notice returns on each run while such copies
    // exist.
    if (rules.enabled) {
        const auto copies = server_only_with_copy(rules, code_dir);
        if (!copies.empty()) {
            VORN_TRY(sink.write("  Server only, no longer synced: " + join(copies) +
                                ". The copies in " + utf8_from_path(code_dir) +
                                " can be deleted.\n"));
        }
    }
    // Also stored when the session was up to date, since the version and project list may have
    // changed without a re-creation.
    return store_applied_sync_spec(config_dir, rules);
}

}  // namespace vorn::core
