/*
 * Connects the tray to the rest of the app: build_tray creates it with its menu and stored icon
 * style, then shares its pointer and item ids as managed state. Clicks arrive by id in
 * tray_menu_handler, which opens windows, starts background work or quits. The style lives as one
 * word in the configuration folder, read when the tray is built and rewritten when the user
 * chooses. Label changes find their items through the shared ids, in menu order.
 */
#include "tray_menu.h"

#include <cstdio>
#include <variant>

#include "app/share_commands.h"  // the core's page-command bodies, in core/app
#include "folders.h"
#include "fs_util.h"
#include "icons.h"
#include "main_window.h"
#include "system_host.h"
#include "terminal_commands.h"
#include "terminal_window.h"
#include "text.h"

namespace vorn::app {

std::vector<shell::TrayItem> tray_menu_items() {
    return {
        {"open", "Open vorn"},
        {"terminal", "Terminal on the server"},
        {"external", "Open in an external terminal"},
        {"shot", "Send clipboard to the server"},
        {"quit", "Quit"},
    };
}

bool tray_icon_colored_in(const std::filesystem::path& config_dir) {
    auto text = core::read_file(config_dir / "tray-icon");
    if (!text) return true;
    // Trimming accepts "color" with a line end, but the match is case-sensitive and an existing
    // empty file means monochrome.
    return core::trim(*text) == "color";
}

bool tray_icon_colored() {
    const auto config = core::app_config_dir();
    if (!config) return true;
    return tray_icon_colored_in(*config);
}

std::vector<unsigned char> tray_icon_image(std::span<const unsigned char> default_icon,
                                           bool colored) {
    if (colored) return {default_icon.begin(), default_icon.end()};
    return {tray_mono_png.begin(), tray_mono_png.end()};
}

// An id that matches no branch does nothing. Failures of the terminal and sharing actions go to
// stderr, as a menu click has no caller to answer.
void tray_menu_handler(shell::App& app, const std::string& item_id) {
    if (item_id == "open") {
        show_main_window(app);
    } else if (item_id == "terminal" || item_id == "external") {
        core::SystemHost host;
        const core::Status opened =
            item_id == "terminal"
                ? pty::open_terminal(host,
                                     [&app](const std::optional<std::string>& project) {
                                         return pty::open_terminal_window(app, project);
                                     })
                : pty::open_external_terminal(host);
        if (!opened) std::fprintf(stderr, "vorn: terminal: %s\n", opened.error().text().c_str());
    } else if (item_id == "shot") {
        // Reading the clipboard and sending a file can take a while: off the UI thread.
        const core::Status started = app.run_async([] {
            const auto sent = core::with_system_host([](core::HostSystem& host) {
                return core::app::shots_send(host, core::build_os());
            });
            if (!sent)
                std::fprintf(stderr, "vorn: file sharing: %s\n", sent.error().text().c_str());
        });
        // This covers work that could not be started; errors of the sending itself are reported
        // inside the task.
        if (!started)
            std::fprintf(stderr, "vorn: file sharing: %s\n", started.error().text().c_str());
    } else if (item_id == "quit") {
        app.exit(0);
    }
}

core::Status build_tray(shell::App& app) {
    shell::TrayOptions options;
    options.id = "main";
    options.title = "vorn";
    options.items = tray_menu_items();
    options.icon_png = tray_icon_image(app.config().default_icon_png, tray_icon_colored());
    // Tray hosts open the menu on a left click; the middle click is the quick way back.
    options.secondary_activate_item = "open";
    // The callback holds the app by reference, so the app must outlive the tray's use of it.
    options.on_item = [&app](const std::string& id) { tray_menu_handler(app, id); };

    auto tray = app.create_tray(std::move(options));
    if (!tray) return tray.error();
    auto items = std::make_shared<TrayItems>();
    items->tray = *tray;
    // The options were moved from above, so the list is built afresh; its order decides which
    // label set_tray_labels gives to which item.
    for (const shell::TrayItem& item : tray_menu_items()) items->ids.push_back(item.id);
    app.manage(items);
    return {};
}

core::Status tray_icon_choose(shell::App& app, bool colored) {
    const auto config = core::app_config_dir();
    if (!config) return config.error();
    VORN_TRY(core::create_dirs(*config));
    // Stored before the live icon changes: if writing fails, the shown icon stays as it was. If
    // setting the icon fails afterwards, the new choice is already on disk.
    VORN_TRY(core::write_file(*config / "tray-icon", colored ? "color" : "mono"));
    shell::Tray* tray = app.tray();
    // Without a tray the choice applies at the next start.
    if (!tray) return {};
    return tray->set_icon_png(tray_icon_image(app.config().default_icon_png, colored));
}

core::Status set_tray_labels(const TrayItems& items, const std::vector<std::string>& labels) {
    if (!items.tray) return {};
    // Surplus labels are ignored, and items without a label keep their text.
    const std::size_t n = std::min(items.ids.size(), labels.size());
    // VORN_TRY leaves at the first failure, without undoing labels already set.
    for (std::size_t i = 0; i < n; ++i) VORN_TRY(items.tray->set_label(items.ids[i], labels[i]));
    return {};
}

}  // namespace vorn::app
