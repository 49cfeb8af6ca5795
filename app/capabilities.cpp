/*
 * Turns two static tables of plug-in command names into flat lists of grants and pairs each list
 * with the window labels it is for. Both capabilities come from one builder, whose flag decides on
 * the dialog grant and on the addresses a link may open. A separate call scope names the calls
 * open to terminal windows. The name tables are built once and only read afterwards, while the
 * grants are put together anew on each request.
 */
#include "capabilities.h"

#include <string>

#include "settings.h"

namespace vorn::app {

namespace {

// One plug-in's share of the table: name becomes the middle part of each grant's key and commands
// the parts after the bar. Both hold bare pointers and own no text, so they must point at string
// literals or other storage that lasts as long as the table.
struct Area {
    const char* name;
    std::vector<const char*> commands;
};

// The shell's own areas, as both kinds of window get them: mostly reading state, plus
// events, menus, the tray, images, paths and resources. Nothing that moves, resizes,
// retitles or closes a window.
const std::vector<Area>& core_areas() {
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // valid for every caller.
    static const std::vector<Area> areas = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    return areas;
}

// Held as a bare list, outside core_areas, so grants() supplies the area name itself. Of these
// commands the terminal windows' call scope names just notify, so adding one here does not open it
// to them.
const std::vector<const char*>& notification_commands() {
    static const std::vector<const char*> commands = {"batch",
                                                      "cancel",
                                                      "check_permissions",
                                                      "create_channel",
                                                      "delete_channel",
                                                      "get_active",
                                                      "get_pending",
                                                      "is_permission_granted",
                                                      "list_channels",
                                                      "notify",
                                                      "permission_state",
                                                      "register_action_types",
                                                      "register_listener",
                                                      "remove_active",
                                                      "remove_listener",
                                                      "request_permission",
                                                      "show"};
    return commands;
}

// For example, key("menu", "popup") gives "plugin:menu|popup". The first piece is made a
// std::string because two plain char pointers can't be joined with +.
std::string key(const char* area, const char* command) {
    return std::string("plugin:") + area + "|" + command;
}

// Appends to what the list already holds, without looking for duplicates. Each grant gets nullopt
// in place of a URL scope.
void add_area(std::vector<shell::Grant>& grants, const char* area,
              const std::vector<const char*>& commands) {
    for (const char* c : commands) grants.push_back({key(area, c), std::nullopt});
}

// Where the main window's pages may send the user: the service, the environments' sites and
// the few outside pages the set-up wizard points at.
shell::UrlScope main_window_urls() {
    const std::string service = settings::service_host;
    const std::string suffix = settings::dns_suffix;
    return {{
        "https://" + service,
        "https://" + service + "/*",
        "https://*." + suffix,
        "https://*." + suffix + "/*",
        settings::tailscale_download_url,
        "https://github.com/settings/ssh/new",
        "https://gitlab.com/-/user_settings/ssh_keys",
        "https://bitbucket.org/account/settings/ssh-keys/",
    }};
}

// A terminal shows whatever the server prints, so its links may go anywhere on the web.
shell::UrlScope terminal_window_urls() {
    // Only these two schemes are listed, so a file: or mailto: address has no pattern here.
    return {{"https://*", "http://*"}};
}

// Builds the list for one kind of window. The core areas give 92 grants, notifications 17 and the
// opener one, so a terminal window gets 110; the main window gets 111 with the file dialog.
std::vector<shell::Grant> grants(bool main_window) {
    std::vector<shell::Grant> out;
    for (const Area& area : core_areas()) add_area(out, area.name, area.commands);
    if (main_window) out.push_back({key("dialog", "open"), std::nullopt});
    add_area(out, "notification", notification_commands());
    // The one grant that carries a URL scope. Its key is the same for both kinds of window, so the
    // scope alone tells them apart.
    out.push_back(
        {key("opener", "open_url"), main_window ? main_window_urls() : terminal_window_urls()});
    return out;
}

}  // namespace

// Shell commands stand under their bare names and the plug-in call under its full key, in the form
// key() builds. A new call in the terminal page needs its name added here as well as any grant.
std::vector<shell::CallScope> app_call_scopes() {
    return {{"terminal-*",
             {"term_open", "term_write", "term_resize", "term_close", "term_ack", "term_copy",
              "term_paste", "open_external_terminal", "open_link", "plugin:notification|notify"}}};
}

// The label pattern "terminal-*" is written out again in app_call_scopes; change both together, or
// the grants and the call scope will cover different windows.
std::vector<shell::Capability> app_capabilities() {
    return {
        {"main-window", {"main"}, grants(true)},
        {"terminal-windows", {"terminal-*"}, grants(false)},
    };
}

}  // namespace vorn::app
