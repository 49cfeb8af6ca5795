/*
 * Builds the command line that opens a project's terminal, each step leaning on the one before:
 * the name check, the folder path, then the whole line. A refused name stops at the check and
 * passes up as an empty optional.
 */
#include "remote_shell.h"

#include <algorithm>

namespace vorn::core {
namespace {

// Spelled-out ranges keep the locale out of it, and the bytes of a UTF-8 letter fall outside them.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_project_name(std::string_view name) {
    return !name.empty() && is_ascii_alnum(name.front()) &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
           });
}

std::optional<std::string> remote_project_dir(std::string_view name) {
    if (!is_project_name(name)) return std::nullopt;
    return "~/Code/" + std::string(name);
}

std::optional<std::string> remote_project_shell(std::string_view name) {
    const auto dir = remote_project_dir(name);
    if (!dir) return std::nullopt;
    // tmux would read a dot in the name as part of a window.pane target.
    std::string session(name);
    // Only the session name changes: my.site gets session my_site but keeps the folder my.site.
    std::replace(session.begin(), session.end(), '.', '_');
    return "cd " + *dir +
           " || exit 1; if test -e ~/.config/vorn/no-persistent-session -o -e "
           "~/.config/vorn/no-tmux; then exec "
           "$SHELL -l; fi; exec tmux new-session -A -s " +
           session + " -c " + *dir;
}

}  // namespace vorn::core
