#pragma once
// The commands that open terminals (built-in or an installed application) and move text
// between the terminal page and the laptop's clipboard, and their place in the command table.

#include <functional>
#include <optional>
#include <string>

#include "commands.h"
#include "host.h"
#include "json.h"
#include "result.h"

namespace vorn::pty {

// Opens a built-in terminal window, for a project or a plain login.
using WindowOpener = std::function<core::Status(const std::optional<std::string>& project)>;

core::Status open_terminal(core::HostSystem& host, const WindowOpener& open_window);
core::Status open_project_terminal(core::HostSystem& host, const WindowOpener& open_window,
                                   const std::string& name);
core::Status open_external_terminal(core::HostSystem& host);

// Puts `text` on the laptop's clipboard, or its primary selection; where the platform has no
// primary selection, a write to it does nothing.
enum class CopyTarget { Clipboard, Primary };
core::Status term_copy(core::HostSystem& host, core::Os os, const std::string& text,
                       CopyTarget target = CopyTarget::Clipboard);
// The clipboard's text; without text, the server paths of the clipboard's files or image,
// sent to the server first.
core::Result<std::string> term_paste(core::HostSystem& host, core::Os os);

// term_open, term_write, term_resize, term_ack, term_close, terminals, terminal_choose, open_terminal,
// open_project_terminal, open_external_terminal, term_copy and term_paste.
void add_terminal_commands(shell::CommandTable& table);

}  // namespace vorn::pty
