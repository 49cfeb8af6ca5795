/*
 * Takes one invocation from argument words to exit status: it builds the command tree, parses the
 * words, then prints the ready help or error text or hands the chosen command to its runner. The
 * tree must stay alive until the laptop command has been converted, because the parsed result
 * points into it.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "command_tree.h"
#include "runners.h"
#include "text_sink.h"
#include "version.h"

namespace vorn::cli {

namespace {

void write_stream(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int print_version() {
    core::StdoutSink out;
    return core::write_line(out, core::version_line()) ? 0 : 1;
}

}  // namespace

int run_cli(const std::vector<std::string>& args) {
    const auto app = build_cli();
    auto parsed = parse_command_line(*app, args);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        write_stream(stdout, exit->out);
        write_stream(stderr, exit->err);
        return exit->status;
    }
    const Cli& cli = std::get<Cli>(parsed);
    // `vorn` alone and `vorn --version` both arrive here with no subcommand set.
    if (std::holds_alternative<std::monostate>(cli.sub) ||
        std::holds_alternative<VersionCommand>(cli.sub)) {
        return print_version();
    }
    if (std::holds_alternative<LicensesCommand>(cli.sub)) return run_licenses_command();
    if (const auto* open = std::get_if<Open>(&cli.sub)) return run_open_command(open->name);
    auto command = laptop_command_from_matches(*std::get<Laptop>(cli.sub).matches);
    if (!command) cli_parse_error_exit(command.error());
    return run_laptop_command(*command);
}

}  // namespace vorn::cli
