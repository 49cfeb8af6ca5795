#include "about_update.h"

#include <cstdlib>
#include <functional>

#include "folders.h"
#include "install_cli.h"
#include "program_file.h"
#include "settings.h"
#include "system_host.h"
#include "update_lane.h"
#include "updater.h"

namespace vorn::app {

namespace {

core::CoreError message(std::string text) {
    return core::CoreError::message(std::move(text));
}

}  // namespace

core::Result<Updater> build_updater(shell::App& app) {
    const shell::UpdaterSettings& settings = app.config().updater;
    auto endpoint = shell::updater_endpoint(settings);
    if (!endpoint) return endpoint.error();
    return make_updater(settings::version, *endpoint, settings.pubkey);
}

namespace {

using LaneWork =
    std::function<core::Result<shell::Json>(shell::App&, core::HostSystem&, const Updater&)>;

// Answers `call` with what `work` does with the app's updater, in the update lane; what the
// command body returns is then not the answer.
core::Result<shell::Json> in_update_lane(const shell::Call& call, UpdateLane::Kind kind,
                                         LaneWork work) {
    shell::App& app = *call.app();
    update_lane().run(kind, call, [&app, work = std::move(work)]() -> core::Result<shell::Json> {
        auto updater = build_updater(app);
        if (!updater) return updater.error();
        core::SystemHost host;
        return work(app, host, *updater);
    });
    return shell::Json(nullptr);
}

}  // namespace

core::Result<shell::Json> update_check(const shell::Call& call) {
    return in_update_lane(call, UpdateLane::Kind::Check,
                          [](shell::App&, core::HostSystem& host,
                             const Updater& updater) -> core::Result<shell::Json> {
                              auto offer = check_update(host, updater);
                              if (!offer) return offer.error();
                              if (!*offer) return shell::Json(nullptr);
                              return shell::Json((*offer)->version);
                          });
}

core::Result<UpdateOffer> newer_version(core::HostSystem& host, const Updater& updater) {
    auto offer = check_update(host, updater);
    if (!offer) return offer.error();
    if (!*offer) return message("vorn is up to date");
    return std::move(**offer);
}

core::Status install_and_restart(core::HostSystem& host, const Updater& updater,
                                 const UpdateOffer& offer, const fs::path& appimage,
                                 const std::vector<std::string>& args) {
    VORN_TRY(install_update(host, updater, offer, appimage));
    return start_replacement(appimage, args);
}

core::Result<fs::path> replaceable_copy(const fs::path& program, const char* appimage) {
    // The package manager owns what it installed under /usr and would undo a replacement; an
    // AppImage runs from its own mount, never from there.
    const fs::path normal = program.lexically_normal();
    auto part = normal.begin();
    if (normal.is_absolute() && ++part != normal.end() && *part == "usr" && ++part != normal.end())
        return message("this copy of vorn is updated by your package manager");
    if (!appimage || !*appimage)
        return message(
            "this copy of vorn was not installed as an AppImage; update it the way it was "
            "installed");
    return fs::path(appimage);
}

core::Status install_offer(core::HostSystem& host, const Updater& updater, const UpdateOffer& offer,
                           const fs::path& program, const char* appimage,
                           const std::vector<std::string>& args) {
    // Windows copies are the installer's: a newer installer replaces them once this process
    // has ended, and starts the new app itself.
    if (core::build_os() == core::Os::Windows) return run_update_installer(host, updater, offer);
    auto copy = replaceable_copy(program, appimage);
    if (!copy) return copy.error();
    return install_and_restart(host, updater, offer, *copy, args);
}

core::Result<shell::Json> update_install(const shell::Call& call) {
    return in_update_lane(
        call, UpdateLane::Kind::Install,
        [](shell::App& app, core::HostSystem& host,
           const Updater& updater) -> core::Result<shell::Json> {
            // Whether there is anything to install comes first: a current copy is up to date
            // however it was installed.
            auto offer = newer_version(host, updater);
            if (!offer) return offer.error();
            const auto program = running_program_file();
            if (!program) return program.error();
            // The first argument is the program itself; the new one gets the others.
            std::vector<std::string> args = app.args();
            if (!args.empty()) args.erase(args.begin());
            VORN_TRY(install_offer(host, updater, *offer, *program, std::getenv("APPIMAGE"), args));
            // The loop ends, the windows and the tray close, and the process ends; the new one
            // has been waiting for that before it takes over.
            app.exit(0);
            return shell::Json(nullptr);
        });
}

core::Result<shell::Json> update_cli_in_terminal() {
    if (core::build_os() == core::Os::Windows)
        return message("on Windows the app installs the vorn command and updates it with the app");
    // Elsewhere the command is the app's own copy too: install it again now.
    const auto home = core::home_folder();
    if (!home) return home.error();
    const auto program = running_program_file();
    if (!program) return program.error();
    core::SystemHost host;
    auto r = install_cli(host, *home, sidecar_path(*program));
    if (!r) return r.error();
    if (r->kind == CliInstall::NoSource)
        return message("this copy of vorn does not carry the vorn command");
    return shell::Json(nullptr);
}

}  // namespace vorn::app
