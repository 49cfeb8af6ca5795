#pragma once
// The desktop preferences of the Settings tab: close-to-tray, start at sign-in in the
// platform's own start-up place, and the applications-menu entry of an AppImage.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host.h"
#include "json.h"
#include "result.h"

namespace vorn::app {

namespace fs = std::filesystem;

// Turning close-to-tray on deletes `close-to-tray`; off writes "off" into it.
core::Status set_close_to_tray(const fs::path& config_dir, bool on);

// The start-at-sign-in entry's file on Linux and macOS (empty on Windows, which uses `reg`).
fs::path open_at_login_file(const fs::path& home, core::Os os);
bool open_at_login_enabled(core::HostSystem& host, const fs::path& home, core::Os os);
core::Status set_open_at_login(core::HostSystem& host, const fs::path& home, core::Os os,
                               const fs::path& program, bool on);

// A path in double quotes for a desktop entry's Exec= line. The key-file reader unescapes
// once and the Exec reader once more, so `$`, `"` and the backquote get two backslashes; a
// path with a control character, `%` or `\` cannot be written so that both readers give it
// back, and is refused.
core::Result<std::string> quote_exec_arg(std::string_view path);

// The texts of the three entries, for the program path given.
core::Result<std::string> autostart_entry(std::string_view program);
std::string launch_agent_plist(std::string_view program);
std::string run_value(std::string_view program);

// The icon and the menu entry of an AppImage, each written only when its bytes differ.
core::Result<bool> write_menu_entry(const fs::path& home, const fs::path& appimage,
                                    std::span<const unsigned char> icon_png);

// APPIMAGE when set, else the running program's file.
core::Result<fs::path> program_path();

// The page commands.
core::Result<shell::Json> desktop_prefs();
core::Result<shell::Json> desktop_prefs_set(std::optional<bool> open_at_login,
                                            std::optional<bool> close_to_tray);

}  // namespace vorn::app
