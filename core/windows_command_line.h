#pragma once
// The command line of a Windows program: one text that the program's C runtime (or
// CommandLineToArgvW) splits back into the arguments it was started with.

#include <string>
#include <string_view>

#include "host.h"

namespace vorn::core {

// One argument as those rules read it back: plain when it holds no space, tab, line break or
// double quote (and is not empty); otherwise in double quotes, with each quote and each run
// of backslashes before a quote or the closing quote doubled and escaped.
std::string windows_quote_arg(std::string_view arg);
// The program (in quotes when it holds a space or tab: the first word is read without
// backslash escapes) followed by each argument quoted, joined by spaces.
std::string windows_command_line(std::string_view program, const Args& args);

}  // namespace vorn::core
