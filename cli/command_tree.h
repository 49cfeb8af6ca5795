#pragma once
// The `vorn` command line: the tree of subcommands, the records a parsed line is read into,
// and the glue that makes the parser's help pages, usage errors and exit statuses ours.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "result.h"

namespace CLI {
class App;
}

namespace vorn::cli {

struct ShareOn {};
struct ShareOff {};
struct ShareMacos {};
struct ShareSend {
    std::vector<std::string> files;  // in the order given; empty: the clipboard
};
struct ShareKeep {
    std::uint32_t days = 0;
};
using ShareCommand = std::variant<ShareOn, ShareOff, ShareSend, ShareKeep, ShareMacos>;

struct Connect {
    std::string server;                   // "vorn" unless given
    std::optional<std::string> code_dir;  // absent when --code-dir was not given
    bool force = false;
};
struct Sync {};
struct StatusReport {};
struct Disconnect {};
struct Uninstall {};
using LaptopCommand =
    std::variant<Connect, Sync, StatusReport, Disconnect, Uninstall, ShareCommand>;

struct VersionCommand {};
struct LicensesCommand {};
struct Open {
    std::optional<std::string> name;
};
// The laptop subcommand is read from the parse result by laptop_command_from_matches.
struct Laptop {
    const CLI::App* matches = nullptr;
};

struct Cli {
    bool version = false;
    std::variant<std::monostate, VersionCommand, LicensesCommand, Open, Laptop> sub;
};

// The whole tree, fresh for every parse.
std::unique_ptr<CLI::App> build_cli();

// What parsing a command line gives: the record, or the text to print and the status to end
// with (help pages, usage errors, a level that needs a subcommand and got none).
struct ParseExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// Parses `args` (the arguments after the program's name) against `app`, a tree from
// build_cli, which keeps the parse result that the records' readers look at.
std::variant<Cli, ParseExit> parse_command_line(CLI::App& app,
                                                const std::vector<std::string>& args);

core::Result<LaptopCommand> laptop_command_from_matches(const CLI::App& laptop);
core::Result<ShareCommand> share_command_from_matches(const CLI::App& share);

// A usage error as the parser writes its own: the message, the usage line of the command it
// concerns ("vorn" with `path` below it) and the hint to --help.
std::string format_usage_error(const CLI::App& root, const std::vector<std::string>& path,
                               const std::string& message);
// Builds the tree again, prints `message` formatted against its root on standard error and
// ends the process with status 2.
[[noreturn]] void cli_parse_error_exit(const core::CoreError& error);

}  // namespace vorn::cli
