#include "setup.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>

#include "app/sync_keeper.h"  // the core's keeper, in core/app
#include "desktop_prefs.h"
#include "folders.h"
#include "gotify/listener.h"
#include "gotify/status.h"
#include "icons.h"
#include "install_cli.h"
#include "main_window.h"
#include "tray_menu.h"
#include "update.h"

namespace vorn::app {

namespace {

// The background threads live until the process ends: never joined, never stopped.
core::Status spawn_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        return core::CoreError::message(std::string("failed to spawn thread: ") + e.what());
    }
    return {};
}

// Only an AppImage needs a menu entry of its own; a failure is reported and start-up goes on.
void add_to_applications_menu() {
    const char* appimage = std::getenv("APPIMAGE");
    const auto home = core::home_dir();
    if (!appimage || !home) return;
    auto written = write_menu_entry(*home, appimage, app_icon_png);
    if (!written)
        std::fprintf(stderr, "vorn: cannot add vorn to the applications menu: %s\n",
                     written.error().text().c_str());
}

}  // namespace

core::Status app_setup(shell::App& app) {
    // The keeper runs for the app's life: a thread of its own rather than a pool worker.
    VORN_TRY(spawn_detached([] { core::app::sync_keeper(); }));
    if (core::Status started = app.run_async(install_cli_command); !started)
        std::fprintf(stderr, "vorn: could not install the vorn command: %s\n",
                     started.error().text().c_str());
    // What an earlier update left: the installer's folder, a download cut short.
    if (core::Status started = app.run_async([] { remove_left_update_folders(); }); !started)
        std::fprintf(stderr, "vorn: could not remove what an earlier update left: %s\n",
                     started.error().text().c_str());
    // Without a configuration folder there is nothing to listen with: the status stays empty.
    if (const auto dir = core::app_config_dir(); dir) {
        if (auto status = app.state<GotifyStatus>())
            VORN_TRY(spawn_gotify_listener(app, *dir, status));
    }
    add_to_applications_menu();
    VORN_TRY(build_tray(app));
    show_main_unless_hidden(app);
    return {};
}

}  // namespace vorn::app
