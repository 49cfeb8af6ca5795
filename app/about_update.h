#pragma once
// The About tab's and the update banner's commands.

#include <string>
#include <vector>

#include "about.h"
#include "app.h"
#include "call.h"
#include "json.h"
#include "result.h"
#include "update.h"

namespace vorn::app {

core::Result<Updater> build_updater(shell::App& app);
// Both answer their call through the update lane (update_lane.h), one check or install at a
// time; what they return is not the answer.
// The newer version's text, or null.
core::Result<shell::Json> update_check(const shell::Call& call);
// Installs a newer AppImage over the running one and restarts into it, or on Windows starts
// the newer installer; an answer only on failure ("vorn is up to date" when nothing is
// newer, the package manager's when installed under /usr).
core::Result<shell::Json> update_install(const shell::Call& call);
// The update server's offer of a newer version, or the error "vorn is up to date".
core::Result<UpdateOffer> newer_version(core::HostSystem& host, const Updater& updater);
// Replaces `appimage` with the offered update and starts it with the app's arguments; the
// caller ends this process when it succeeds.
core::Status install_and_restart(core::HostSystem& host, const Updater& updater,
                                 const UpdateOffer& offer, const fs::path& appimage,
                                 const std::vector<std::string>& args);
// The file an update replaces: the AppImage the app was started from (`appimage`, from the
// APPIMAGE variable). A `program` under /usr fails: the package manager updates it.
core::Result<fs::path> replaceable_copy(const fs::path& program, const char* appimage);
// install_and_restart on the copy that replaceable_copy names; nothing is fetched when it
// fails. On Windows run_update_installer, whatever the other arguments say.
core::Status install_offer(core::HostSystem& host, const Updater& updater, const UpdateOffer& offer,
                           const fs::path& program, const char* appimage,
                           const std::vector<std::string>& args);
core::Result<shell::Json> update_cli_in_terminal();

}  // namespace vorn::app
