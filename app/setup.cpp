#include "setup.h"

#include <functional>
#include <system_error>
#include <thread>

#include "install_cli.h"
#include "main_window.h"
#include "sync_keeper_link.h"
#include "tray_menu.h"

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

}  // namespace

core::Status app_setup(shell::App& app) {
    VORN_TRY(spawn_detached(run_sync_keeper));
    VORN_TRY(spawn_detached(install_cli_command));
    VORN_TRY(build_tray(app));
    show_main_unless_hidden(app);
    return {};
}

}  // namespace vorn::app
