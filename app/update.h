#pragma once
// Self-update: the manifest the update server announces, the signed package, its
// installation over the running AppImage or the start of the announced installer, and the
// hand-over to the new process.
//
// Manifest (JSON, over HTTPS): {"version": "1.4.5", "url": "https://.../vorn.AppImage",
// "signature":
// "<the .minisig file in Base64>", "notes": "...", "pub_date": "..."}; HTTP 204 means no update.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "minisign.h"
#include "result.h"
#include "semver.h"

namespace vorn::app {

namespace fs = std::filesystem;

// What an update server may make the app take. Each is refused with a text that names it.
inline constexpr std::uint64_t manifest_byte_limit = std::uint64_t(1) << 20;
inline constexpr std::chrono::seconds manifest_time_limit{30};
inline constexpr std::uint64_t package_byte_limit = std::uint64_t(512) << 20;
// A package download that moves less than this many bytes a second for the time after it
// fails; one that keeps moving takes as long as it needs.
inline constexpr std::uint32_t package_slowest_rate = 1024;
inline constexpr std::chrono::seconds package_slow_time{60};
inline constexpr int redirect_limit = 5;

struct UpdateLimits {
    std::uint64_t manifest_bytes = manifest_byte_limit;
    std::chrono::seconds manifest_time = manifest_time_limit;
    std::uint64_t package_bytes = package_byte_limit;
    std::uint32_t slowest_rate = package_slowest_rate;
    std::chrono::seconds slow_time = package_slow_time;
    int redirects = redirect_limit;
};

struct Updater {
    std::string endpoint;  // placeholders filled, HTTPS
    MinisignKey key;
    Semver current;
    std::string current_text;
    // Tests only: a certificate curl trusts in place of the system's store. The shipped app
    // never sets it, and verification is never turned off.
    std::optional<fs::path> ca_file;
    // The shipped values; tests lower those that would make them wait.
    UpdateLimits limits;
};

struct UpdateOffer {
    std::string version;
    std::string url;
    std::string signature;
};

// From the build's version and the application configuration's updater settings.
core::Result<Updater> make_updater(std::string_view version, const std::string& endpoint,
                                   const std::string& pubkey);

// An offer when the server announces a version of higher precedence than the current one.
core::Result<std::optional<UpdateOffer>> check_update(core::HostSystem& host,
                                                      const Updater& updater);

// Downloads the package (over HTTPS or plain HTTP) into a new folder of our own beside
// `target`, checks its signature, that it was signed for the announced version, and only then
// renames it over `target` (mode 0755). On any failure `target` is untouched and the download
// and its folder are gone.
core::Status install_update(core::HostSystem& host, const Updater& updater,
                            const UpdateOffer& offer, const fs::path& target);

// The name the announced installer is saved under: a fixed one, so that nothing the server
// says becomes part of a path.
inline constexpr const char* update_installer_name = "vorn-update-setup.exe";

// Downloads the announced installer as update_installer_name into a new folder of our own
// under the user's temporary folder, checks it as install_update does, and starts it with
// the single argument "/S" through start_held_replacement while it is still held (on Windows
// the installer holds it on until it ends); the caller then ends this process. On any failure
// nothing runs and the folder is gone.
core::Status run_update_installer(core::HostSystem& host, const Updater& updater,
                                  const UpdateOffer& offer);

// Once at start, with the single instance ours: removes the update folders an earlier run
// left (an installer started from one, a download cut short by the end of the app), without
// following a link and leaving alone what is not the user's own. Folders this process is
// using are kept. A folder that cannot be removed yet (its installer still runs) is tried
// again until `patience` has passed.
void remove_left_update_folders(std::chrono::milliseconds patience = std::chrono::seconds(30));

// The environment variable through which a restarted app learns the old process's id.
inline constexpr const char* wait_pid_env = "VORN_WAIT_PID";

// Starts `program` (a full path, never looked up) with `args` and wait_pid_env set to this
// process's id, detached from this one; returns once the new process has started (the
// caller then ends this one).
core::Status start_replacement(const fs::path& program, const std::vector<std::string>& args);

// At start-up, before claiming the single instance: when wait_pid_env names a process, waits
// until it is gone or `limit` has passed, and removes the variable. The result tells whether
// it was gone.
bool wait_for_previous_instance(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vorn::app
