/*
 * Finds the terminals installed on this platform and reads, saves and resolves the user's two
 * choices among them. A fixed table per platform is matched against a list of folders, and the
 * resulting list feeds both the fallback rules and the JSON for the page. A choice file may hold
 * an id from another platform or one since uninstalled: saving checks only that the id is known,
 * and whether it is installed is settled when the choice is resolved against the list.
 */
#include "external_terminals.h"

#include <algorithm>
#include <array>

#include "child_env.h"
#include "folders.h"
#include "fs_util.h"
#include "path_text.h"
#include "terminal_form.h"
#include "text.h"

namespace vorn::pty {

namespace fs = std::filesystem;
using core::CoreError;
using core::Os;

namespace {

// Row order matters: installed terminals are listed in it, and the first one found is the last
// resort of the external pick.
constexpr std::array<TerminalApp, 10> macos_table{{
    {"terminal", "Terminal", "Terminal.app"},
    {"iterm2", "iTerm2", "iTerm.app"},
    {"warp", "Warp", "Warp.app"},
    {"ghostty", "Ghostty", "Ghostty.app"},
    {"wezterm", "WezTerm", "WezTerm.app"},
    {"kitty", "kitty", "kitty.app"},
    {"alacritty", "Alacritty", "Alacritty.app"},
    {"muxy", "Muxy", "Muxy.app"},
    {"tabby", "Tabby", "Tabby.app"},
    {"hyper", "Hyper", "Hyper.app"},
}};

constexpr std::array<TerminalApp, 12> linux_table{{
    {"x-terminal-emulator", "Default terminal", "x-terminal-emulator"},
    {"gnome-terminal", "GNOME Terminal", "gnome-terminal"},
    {"konsole", "Konsole", "konsole"},
    {"xfce4-terminal", "Xfce Terminal", "xfce4-terminal"},
    {"tilix", "Tilix", "tilix"},
    {"terminator", "Terminator", "terminator"},
    {"ghostty", "Ghostty", "ghostty"},
    {"kitty", "kitty", "kitty"},
    {"alacritty", "Alacritty", "alacritty"},
    {"wezterm", "WezTerm", "wezterm"},
    {"foot", "foot", "foot"},
    {"xterm", "xterm", "xterm"},
}};

constexpr std::array<TerminalApp, 3> windows_table{{
    {"windows-terminal", "Windows Terminal", "wt.exe"},
    {"powershell", "PowerShell", "powershell.exe"},
    {"cmd", "Command Prompt", "cmd.exe"},
}};

std::vector<fs::path> search_folders() {
    std::vector<fs::path> folders;
    // The variable as UTF-8 and each folder made from it as such: the C runtime's narrow copy
    // on Windows would lose every name outside its code page.
    if (const auto path = core::env_value("PATH"))
        for (const std::string& entry : core::split_path_list(*path, core::build_os()))
            if (!entry.empty()) folders.push_back(core::path_from_utf8(entry));
    // The assignment replaces the folders from PATH: the macOS rows name `.app` bundles, looked
    // for in the application folders. Without a home directory the user's own folder is left out.
    if constexpr (core::build_os() == Os::MacOs) {
        folders = {"/Applications", "/Applications/Utilities", "/System/Applications",
                   "/System/Applications/Utilities"};
        if (auto home = core::home_dir()) folders.push_back(*home / "Applications");
    }
    return folders;
}

}  // namespace

// The tables have static lifetime, so the span and the views in its rows stay valid; an `os`
// outside the cases gives an empty span.
std::span<const TerminalApp> terminal_table(Os os) {
    switch (os) {
        case Os::MacOs:
            return macos_table;
        case Os::Linux:
            return linux_table;
        case Os::Windows:
            return windows_table;
    }
    return {};
}

bool is_known_terminal_id(std::string_view id) {
    if (id == builtin_id) return true;
    for (Os os : {Os::MacOs, Os::Linux, Os::Windows})
        for (const TerminalApp& row : terminal_table(os))
            if (row.id == id) return true;
    return false;
}

// Folders are tried in order and the first match ends the search, so an earlier folder hides the
// same program in a later one. `has_form` gets `os` so that the platform's own rule for a program
// applies.
std::optional<InstalledTerminal> find_installed_terminal(const TerminalApp& row,
                                                         const std::vector<fs::path>& folders,
                                                         Os os) {
    for (const fs::path& folder : folders) {
        fs::path candidate = folder / std::string(row.program);
        if (has_form(candidate, os))
            return InstalledTerminal{std::string(row.id), std::string(row.name), candidate, os};
    }
    return std::nullopt;
}

std::vector<InstalledTerminal> installed_terminals_in(const std::vector<fs::path>& folders, Os os) {
    std::vector<InstalledTerminal> found;
    for (const TerminalApp& row : terminal_table(os))
        if (auto t = find_installed_terminal(row, folders, os)) found.push_back(std::move(*t));
    return found;
}

std::vector<InstalledTerminal> installed_terminals() {
    return installed_terminals_in(search_folders(), core::build_os());
}

// A file that cannot be read and an unknown id both count as no choice. Trimming lets a file with
// a line end after the id still match.
std::optional<std::string> read_terminal_choice(const fs::path& config_dir, std::string_view file) {
    auto text = core::read_file(config_dir / std::string(file));
    if (!text) return std::nullopt;
    std::string id = core::trim(*text);
    if (!is_known_terminal_id(id)) return std::nullopt;
    return id;
}

core::Status save_terminal_choice(const fs::path& config_dir, std::string_view file,
                                  std::string_view id) {
    // Checked before anything is created, so a refused id leaves the folder and the earlier choice
    // as they were.
    if (!is_known_terminal_id(id))
        return CoreError::message("`" + std::string(id) + "` is not a terminal vorn knows");
    VORN_TRY(core::create_dirs(config_dir));
    return core::atomic_replace(config_dir / std::string(file), id, fs::perms(0644));
}

// A terminal that is not installed gives way to the built-in one without touching the file: a
// stored `cmd` on Linux resolves to `builtin`, while the choice itself stays saved.
std::string effective_terminal_choice(const std::optional<std::string>& choice,
                                      const std::vector<InstalledTerminal>& installed) {
    if (!choice || *choice == builtin_id) return std::string(builtin_id);
    for (const InstalledTerminal& t : installed)
        if (t.id == *choice) return *choice;
    return std::string(builtin_id);
}

// Tries `first`, `second`, the id `terminal`, then the head of the list. With kitty and xterm
// installed, `tilix` and `xterm` give xterm; with neither choice set, kitty. Only an empty list
// gives none.
std::optional<InstalledTerminal> pick_external_terminal(
    const std::optional<std::string>& first, const std::optional<std::string>& second,
    const std::vector<InstalledTerminal>& installed) {
    if (installed.empty()) return std::nullopt;
    auto with_id = [&](std::string_view id) -> std::optional<InstalledTerminal> {
        for (const InstalledTerminal& t : installed)
            if (t.id == id) return t;
        return std::nullopt;
    };
    if (first)
        if (auto t = with_id(*first)) return t;
    // `second` can be `builtin`; no table row has that id, so it matches nothing and the search
    // goes on.
    if (second)
        if (auto t = with_id(*second)) return t;
    if (auto t = with_id("terminal")) return t;
    return installed.front();
}

std::optional<InstalledTerminal> chosen_external_terminal(
    const fs::path& config_dir, const std::vector<InstalledTerminal>& installed) {
    std::optional<std::string> first = read_terminal_choice(config_dir, external_choice_file);
    if (first == builtin_id) first.reset();
    return pick_external_terminal(first, read_terminal_choice(config_dir, choice_file), installed);
}

shell::Json terminal_list_json(const std::vector<InstalledTerminal>& installed,
                               const std::string& chosen, const std::string& external) {
    shell::Json list = shell::Json::array();
    for (const InstalledTerminal& t : installed) {
        shell::Json entry = shell::Json::object();
        entry["id"] = t.id;
        entry["name"] = t.name;
        entry["path"] = core::utf8_from_path(t.path);
        list.push_back(std::move(entry));
    }
    shell::Json out = shell::Json::object();
    out["installed"] = std::move(list);
    out["chosen"] = chosen;
    out["external"] = external;
    return out;
}

core::Result<shell::Json> terminals_command() {
    const std::vector<InstalledTerminal> installed = installed_terminals();
    const auto config = core::app_config_dir();
    if (!config) return config.error();
    const std::string chosen =
        effective_terminal_choice(read_terminal_choice(*config, choice_file), installed);
    const auto external = chosen_external_terminal(*config, installed);
    // An empty `external` means that no terminal is installed, since the pick otherwise ends at
    // the head of the list.
    return terminal_list_json(installed, chosen, external ? external->id : "");
}

// The two saves are separate steps: when `external` is refused or cannot be written, the new
// `terminal` choice is already stored. An absent `external` leaves its file alone, and success is
// a JSON null.
core::Result<shell::Json> terminal_choose(const std::string& id,
                                          const std::optional<std::string>& external) {
    const auto config = core::app_config_dir();
    if (!config) return config.error();
    VORN_TRY(save_terminal_choice(*config, choice_file, id));
    if (!external) return shell::Json(nullptr);
    if (*external == builtin_id)
        return CoreError::message("the built-in terminal is not an external app");
    VORN_TRY(save_terminal_choice(*config, external_choice_file, *external));
    return shell::Json(nullptr);
}

}  // namespace vorn::pty
