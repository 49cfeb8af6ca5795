/*
 * Decides what happens when a window is asked to close or has been destroyed. The handler sorts
 * events by kind and label: closing "main" quits or hides the app, closing another window saves
 * its terminal geometry, and a destroyed terminal window takes its sessions with it. Whether the
 * page is told about the missing tray depends on a D-Bus probe whose answer is shared by the whole
 * process.
 */
#include "window_events.h"

#include <mutex>

#include "close_to_tray.h"
#include "folders.h"
#include "sessions.h"
#include "system_host.h"
#include "terminal_window.h"

namespace vorn::app {

bool tray_host_available(core::HostSystem& host, core::Os os) {
    if (os != core::Os::Linux) return true;
    auto out =
        host.run_output("gdbus",
                        {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                         "org.kde.StatusNotifierWatcher"},
                        std::nullopt);
    if (!out || !out->success) return true;
    // gdbus prints the reply as a tuple, "(true,)" or "(false,)", so looking for the word is
    // enough. Other output from a successful call counts as a host being there.
    return out->stdout_text.find("false") == std::string::npos;
}

bool tray_host_flag() {
    static std::once_flag once;
    static bool present = true;
    // Callers that arrive during the first probe wait here until it ends, so none reads `present`
    // too early.
    std::call_once(once, [] {
        core::SystemHost host;
        present = tray_host_available(host, core::build_os());
    });
    return present;
}

void on_main_close_requested(shell::App& app, const shell::WindowEvent& event) {
    const auto config = core::app_config_dir();
    // Without a config folder the setting cannot be read, and the window hides as if it were on.
    if (config && !close_to_tray_enabled(*config)) {
        app.exit(0);
        return;
    }
    event.prevent_close();
    (void)app.hide_window(event.label());
    if (tray_host_flag()) return;
    // Without a tray icon the user may think the app is gone; the page tells them.
    app.emit("closed-without-tray", nullptr);
}

void window_event_handler(shell::App& app, const shell::WindowEvent& event) {
    switch (event.kind()) {
        case shell::WindowEventKind::CloseRequested:
            if (event.label() == "main")
                on_main_close_requested(app, event);
            else
                pty::save_terminal_geometry(app, event.label());
            break;
        case shell::WindowEventKind::Destroyed:
            // Whatever the page left open ends with its window.
            if (event.label().starts_with("terminal-"))
                if (auto sessions = app.state<pty::Sessions>())
                    sessions->close_window_sessions(event.label());
            break;
    }
}

}  // namespace vorn::app
