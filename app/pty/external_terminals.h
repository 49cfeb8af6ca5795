#pragma once
// The terminal applications the app knows per platform, which of them are installed, and
// the user's two stored choices: the terminal for "Terminal on the server" (`terminal`) and
// the application for "Open in an external terminal" (`terminal-external`).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "json.h"
#include "result.h"

namespace vorn::pty {

struct TerminalApp {
    std::string_view id;
    std::string_view name;
    std::string_view program;  // a bundle folder on macOS, an executable elsewhere
};

struct InstalledTerminal {
    std::string id;
    std::string name;
    std::filesystem::path path;
    core::Os os = core::Os::Linux;
};

inline constexpr std::string_view builtin_id = "builtin";
inline constexpr std::string_view choice_file = "terminal";
inline constexpr std::string_view external_choice_file = "terminal-external";

std::span<const TerminalApp> terminal_table(core::Os os);
// "builtin" or an id of any platform's table.
bool is_known_terminal_id(std::string_view id);

// The first of `folders` where the row's program exists in its platform's form.
std::optional<InstalledTerminal> find_installed_terminal(
    const TerminalApp& row, const std::vector<std::filesystem::path>& folders, core::Os os);
// The rows of `os` found in `folders`, in table order.
std::vector<InstalledTerminal> installed_terminals_in(
    const std::vector<std::filesystem::path>& folders, core::Os os);
// This build's table, searched along PATH (and the application folders on macOS).
std::vector<InstalledTerminal> installed_terminals();

std::optional<std::string> read_terminal_choice(const std::filesystem::path& config_dir,
                                                std::string_view file);
core::Status save_terminal_choice(const std::filesystem::path& config_dir, std::string_view file,
                                  std::string_view id);
std::string effective_terminal_choice(const std::optional<std::string>& choice,
                                      const std::vector<InstalledTerminal>& installed);
std::optional<InstalledTerminal> pick_external_terminal(
    const std::optional<std::string>& first, const std::optional<std::string>& second,
    const std::vector<InstalledTerminal>& installed);
// The pick every caller makes: `terminal-external` (unless "builtin"), then `terminal`.
std::optional<InstalledTerminal> chosen_external_terminal(
    const std::filesystem::path& config_dir, const std::vector<InstalledTerminal>& installed);

// The page commands `terminals` and `terminal_choose`.
core::Result<shell::Json> terminals_command();
core::Result<shell::Json> terminal_choose(const std::string& id,
                                          const std::optional<std::string>& external);
shell::Json terminal_list_json(const std::vector<InstalledTerminal>& installed,
                               const std::string& chosen, const std::string& external);

}  // namespace vorn::pty
