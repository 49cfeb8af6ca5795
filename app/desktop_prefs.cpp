/*
 * Reads and changes the close-to-tray and start-at-sign-in switches, and installs the menu entry
 * and icon of an AppImage. Neither switch is cached here: the setting is a file on disk or, for
 * sign-in on Windows, a registry value, so each read asks the system afresh. The two page-facing
 * functions at the end look up the home and configuration folders and hand them down, which lets
 * the setters work on whatever folder and command host the caller gives. Failures travel back as
 * error values, and the first one ends the operation.
 */
#include "desktop_prefs.h"

#include <cstdlib>
#include <system_error>

#include "close_to_tray.h"
#include "context.h"
#include "folders.h"
#include "fs_util.h"
#include "path_text.h"
#include "program_file.h"
#include "settings.h"
#include "system_host.h"
#include "text.h"
#include "window_events.h"

namespace vorn::app {

namespace {

// HKCU is the current user's own part of the registry, so the entry applies to that user alone.
const std::string run_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A file that is already gone counts as success, which is what lets a switch be set to the same
// state twice. Other errors, such as a file held open on Windows, are returned with the system's
// code.
core::Status remove_if_exists(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return core::CoreError::os(ec);
    return {};
}

// The parent folders are made first because on a fresh account they may not exist yet. If that
// step fails, for example because a plain file stands where a folder should be, nothing is
// written.
core::Status write_with_folder(const fs::path& path, std::string_view bytes) {
    VORN_TRY(core::create_dirs(path.parent_path()));
    return core::write_file(path, bytes);
}

// Two failures are told apart: a command that could not be run passes its own error on, while one
// that ran without success is reported with its trimmed error output.
core::Status run_reg(core::HostSystem& host, const core::Args& args) {
    auto out = host.run_output("reg", args, std::nullopt);
    if (!out) return out.error();
    if (!out->success)
        return core::CoreError::message("could not change the sign-in entry: " +
                                        core::trim(out->stderr_text));
    return {};
}

// Works in a single pass over the input, so the ampersand of an entity just added is not escaped
// again. Quotes stay as they are, which is fine for text between tags but would not do inside an
// attribute.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

core::CoreError message(std::string text) {
    return core::CoreError::message(std::move(text));
}

}  // namespace

core::Status set_close_to_tray(const fs::path& config_dir, bool on) {
    if (on) return remove_if_exists(config_dir / "close-to-tray");
    return write_with_folder(config_dir / "close-to-tray", "off");
}

// Windows leaves the switch with an empty path, so a caller must handle Windows before using the
// result as a file.
fs::path open_at_login_file(const fs::path& home, core::Os os) {
    const std::string id = settings::app_id;
    switch (os) {
        case core::Os::Linux:
            return home / ".config" / "autostart" / (id + ".desktop");
        case core::Os::MacOs:
            return home / "Library" / "LaunchAgents" / (id + ".plist");
        case core::Os::Windows:
            break;
    }
    return {};
}

bool open_at_login_enabled(core::HostSystem& host, const fs::path& home, core::Os os) {
    if (os != core::Os::Windows) {
        std::error_code ec;
        // Only the file's presence counts; its contents are not read. The error-code overload
        // makes a failed lookup answer false instead of throwing.
        return fs::exists(open_at_login_file(home, os), ec);
    }
    auto out = host.run_output("reg", {"query", run_key, "/v", "vorn"}, std::nullopt);
    // A query that cannot be run and one that finds no value both read as off.
    return out && out->success;
}

core::Result<std::string> quote_exec_arg(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        // Plain char may be signed, and then the bytes of a UTF-8 letter would be negative and
        // fall below 0x20. As unsigned, 0xC3 is 195 and passes.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '%' || c == '\\')
            return message(
                "the program's path holds a character a desktop entry cannot carry; move vorn "
                "to another folder");
        // The literal is two backslashes. For /a$b the file holds /a\\$b, the key-file reader
        // makes that /a\$b, and the Exec reader gives back /a$b.
        if (c == '$' || c == '"' || c == '`') out += "\\\\";
        out += c;
    }
    out += '"';
    return out;
}

core::Result<std::string> autostart_entry(std::string_view program) {
    auto quoted = quote_exec_arg(program);
    if (!quoted) return quoted.error();
    // The option stands outside the quotes so that it arrives as an argument of its own.
    return std::string("[Desktop Entry]\nType=Application\nName=vorn\nComment=") + app_description +
           "\nExec=" + *quoted + " --hidden\nX-GNOME-Autostart-enabled=true\n";
}

// Each argument is a separate string element, so a path with spaces needs no quoting, only XML
// escaping. The label is the same id that names the file in open_at_login_file.
std::string launch_agent_plist(std::string_view program) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n"
               "<dict>\n"
               "\t<key>Label</key>\n"
               "\t<string>") +
           xml_escape(settings::app_id) +
           "</string>\n"
           "\t<key>ProgramArguments</key>\n"
           "\t<array>\n"
           "\t\t<string>" +
           xml_escape(program) +
           "</string>\n"
           "\t\t<string>--hidden</string>\n"
           "\t</array>\n"
           "\t<key>RunAtLoad</key>\n"
           "\t<true/>\n"
           "\t<key>ProcessType</key>\n"
           "\t<string>Interactive</string>\n"
           "</dict>\n"
           "</plist>\n";
}

// The quotes keep a path such as C:\Program Files\vorn\vorn.exe together as one argument. No
// escaping is needed, since Windows file names cannot contain a double quote.
std::string run_value(std::string_view program) {
    return "\"" + std::string(program) + "\" --hidden";
}

core::Status set_open_at_login(core::HostSystem& host, const fs::path& home, core::Os os,
                               const fs::path& program, bool on) {
    if (os == core::Os::Windows) {
        // The /f makes reg overwrite an existing value without asking, so switching on again also
        // updates a changed program path.
        if (on)
            return run_reg(host, {"add", run_key, "/v", "vorn", "/t", "REG_SZ", "/d",
                                  run_value(core::utf8_from_path(program)), "/f"});
        // Deleting a value that is not there makes reg fail, so the query comes first and an entry
        // already off is a success.
        if (!open_at_login_enabled(host, home, os)) return {};
        return run_reg(host, {"delete", run_key, "/v", "vorn", "/f"});
    }
    const fs::path file = open_at_login_file(home, os);
    if (!on) return remove_if_exists(file);
    if (os == core::Os::MacOs) return write_with_folder(file, launch_agent_plist(program.string()));
    // The text is built before any folder is touched, so a refused path leaves the disk unchanged.
    auto entry = autostart_entry(program.string());
    if (!entry) return entry.error();
    return write_with_folder(file, *entry);
}

core::Result<bool> write_menu_entry(const fs::path& home, const fs::path& appimage,
                                    std::span<const unsigned char> icon_png) {
    const std::string id = settings::app_id;
    auto quoted = quote_exec_arg(appimage.string());
    if (!quoted) return quoted.error();
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=vorn\nComment=Your vorn development "
        "server\nExec=" +
        *quoted + "\nIcon=" + id +
        "\nTerminal=false\nCategories=Development;\nStartupWMClass=vorn-laptop-app\n";
    // The icon comes first, so if it cannot be written the entry that names it is not written
    // either.
    const std::pair<fs::path, std::string> files[] = {
        {home / ".local/share/icons/hicolor/128x128/apps" / (id + ".png"),
         std::string(icon_png.begin(), icon_png.end())},
        {home / ".local/share/applications" / (id + ".desktop"), entry},
    };
    bool wrote = false;
    for (const auto& [path, bytes] : files) {
        auto existing = core::read_file_if_exists(path);
        // Skips only when the file was read, exists and matches byte for byte. A file that cannot
        // be read goes on to the write, which then reports any trouble.
        if (existing && *existing && **existing == bytes) continue;
        VORN_TRY(write_with_folder(path, bytes));
        wrote = true;
    }
    return wrote;
}

core::Result<fs::path> program_path() {
    // Inside a running AppImage the executable sits on a temporary mount that disappears on exit,
    // so an entry has to name the image file itself.
    if (const char* appimage = std::getenv("APPIMAGE")) return fs::path(appimage);
    return running_program_file();
}

core::Result<shell::Json> desktop_prefs() {
    const auto home = core::home_folder();
    if (!home) return home.error();
    core::SystemHost host;
    const bool open_at_login = open_at_login_enabled(host, *home, core::build_os());
    const auto config = core::app_config_dir();
    if (!config) return config.error();
    shell::Json reply = shell::Json::object();
    reply["open_at_login"] = open_at_login;
    reply["close_to_tray"] = close_to_tray_enabled(*config);
    reply["tray_visible"] = tray_host_flag();
    return reply;
}

core::Result<shell::Json> desktop_prefs_set(std::optional<bool> open_at_login,
                                            std::optional<bool> close_to_tray) {
    // An empty option leaves that switch alone. Sign-in is applied first, and if it fails the tray
    // switch is not touched.
    if (open_at_login) {
        const auto home = core::home_folder();
        if (!home) return home.error();
        auto program = program_path();
        if (!program) return program.error();
        core::SystemHost host;
        VORN_TRY(set_open_at_login(host, *home, core::build_os(), *program, *open_at_login));
    }
    if (close_to_tray) {
        const auto config = core::app_config_dir();
        if (!config) return config.error();
        VORN_TRY(set_close_to_tray(*config, *close_to_tray));
    }
    return shell::Json(nullptr);
}

}  // namespace vorn::app
