#pragma once
// What the app does when a window is asked to close or is destroyed: the main window goes
// to the tray (or the app quits, when the user turned that off).

#include "app.h"
#include "host.h"
#include "window.h"

namespace vorn::app {

void window_event_handler(shell::App& app, const shell::WindowEvent& event);

void on_main_close_requested(shell::App& app, const shell::WindowEvent& event);

// Whether the desktop has a tray host (a StatusNotifier watcher on the session bus). Only
// Linux is asked; a probe that cannot run or fails counts as a host being there.
bool tray_host_available(core::HostSystem& host, core::Os os);

// The probe's answer for this process: computed on first use, on any thread, then kept.
bool tray_host_flag();

}  // namespace vorn::app
