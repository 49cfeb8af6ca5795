#pragma once
// The setup hook: runs once on the UI thread when the shell's loop is ready.

#include "app.h"
#include "result.h"

namespace vorn::app {

// Starts the background threads, builds the tray and shows the main window unless the
// program was started with "--hidden". An error is fatal: the shell reports it and the
// program ends.
core::Status app_setup(shell::App& app);

}  // namespace vorn::app
