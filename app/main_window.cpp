#include "main_window.h"

#include <algorithm>

namespace vorn::app {

void show_main_window(shell::App& app) {
    if (!app.has_window("main")) return;
    (void)app.show_window("main");
    // Asked even when showing failed: focusing also shows on some desktops.
    (void)app.focus_window("main");
}

bool has_hidden_flag(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

void show_main_unless_hidden(shell::App& app) {
    if (has_hidden_flag(app.args())) return;
    show_main_window(app);
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

}  // namespace vorn::app
