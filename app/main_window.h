#pragma once
// Bringing the main window forward: from the tray, a second launch, or start-up.

#include <string>
#include <vector>

#include "app.h"

namespace vorn::app {

// Shows the window `main` and gives it the focus; does nothing when it does not exist.
// Failures are ignored: there is no one to tell.
void show_main_window(shell::App& app);

// Shows the main window unless the program was started with "--hidden".
void show_main_unless_hidden(shell::App& app);

bool has_hidden_flag(const std::vector<std::string>& args);

// A later launch only brings the running copy's window forward; its arguments, "--hidden"
// included, are ignored.
void on_second_instance(shell::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace vorn::app
