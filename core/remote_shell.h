#pragma once
// A project's terminal on the server: the remote command line that enters the project's
// folder under ~/Code and attaches to the project's persistent tmux session. Callers pass it
// as the remote command of "ssh -t vorn" and report a refused name themselves.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::core {

// At least one character of ASCII letters, digits, '-', '.' and '_', starting with a letter
// or digit: only characters the server's shell takes literally, with no option or dot-file look.
bool is_project_name(std::string_view name);

// "~/Code/{name}"; none for a text that is not a project name.
std::optional<std::string> remote_project_dir(std::string_view name);

// The one remote command line for the project's shell; none for a text that is not a project
// name. The name goes in unquoted: the check above lets through nothing the shell would read.
std::optional<std::string> remote_project_shell(std::string_view name);

}  // namespace vorn::core
