/*
 * Builds the single text a Windows program splits into arguments: windows_command_line joins the
 * program and its arguments, passing each argument through windows_quote_arg.
 */
#include "windows_command_line.h"

namespace vorn::core {

std::string windows_quote_arg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        // A run is held back until the next character shows how to write it: one backslash before
        // a quote becomes three, before a letter it stays one.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each one is doubled.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(std::string_view program, const Args& args) {
    const bool quoted = program.find_first_of(" \t") != std::string_view::npos;
    std::string line;
    if (quoted) line += '"';
    line.append(program);
    if (quoted) line += '"';
    for (const auto& a : args) {
        line += ' ';
        line += windows_quote_arg(a);
    }
    return line;
}

}  // namespace vorn::core
