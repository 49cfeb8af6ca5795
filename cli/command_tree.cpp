/*
 * Declares the tree of commands, options and help texts, and turns a parsed line into typed
 * command values. build_cli() makes the tree; parse_command_line() runs the parser over it and
 * returns either a Cli or a ParseExit with the text and status to finish with. The parser keeps
 * its matches inside the tree, so laptop_command_from_matches() and share_command_from_matches()
 * read them from there, and the tree must outlive that step. Command and option names are plain
 * strings repeated in the declarations and the readers, so a rename must touch both.
 */
#include "command_tree.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "settings.h"

namespace vorn::cli {

namespace {

constexpr const char* program_name = "vorn";
constexpr const char* help_command = "help";
// The upper end is the largest 32-bit unsigned number, the bound parse_days() applies; the two
// must change together.
constexpr const char* days_range_text = "not a whole number from 0 to 4294967295";
constexpr int files_limit = 1 << 24;

// Every level below the root that has subcommands needs one: `laptop` and `share`.
bool needs_subcommand(const CLI::App& app) {
    // With an empty filter, get_subcommands() returns the declared subcommands; without an
    // argument it returns the ones met in the parse. This test needs the declared ones.
    return app.get_parent() != nullptr && !app.get_subcommands({}).empty();
}

// The parser's layout, with our value names in usage lines and no aliases in subcommand lists
// (`shots` is accepted but never shown).
class TreeFormatter : public CLI::Formatter {
  public:
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_name(), sub->get_description(), get_column_width());
        return out.str();
    }

    // A positional's name says it all; the parser would add "REQUIRED" or "...".
    std::string make_option_opts(const CLI::Option* opt) const override {
        return opt->get_positional() ? std::string() : CLI::Formatter::make_option_opts(opt);
    }

    // Our levels that need a subcommand accept none at the parser (to show their help page
    // instead), so the parser would mark the subcommand as optional.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        const std::string optional = " [SUBCOMMAND]\n";
        // The newline in the searched ending ties the match to the end of the usage text. Text
        // with another ending is left as it is.
        if (needs_subcommand(*app) && usage.ends_with(optional))
            usage.replace(usage.size() - optional.size(), optional.size(), " <SUBCOMMAND>\n");
        return usage;
    }

    std::string make_option_usage(const CLI::Option* opt) const override {
        const std::string name = opt->get_name(true, false);
        // FILES has a maximum far above one and shows as [FILES]...; DAYS is required and shows as
        // <DAYS>; NAME is optional and shows as [NAME].
        if (opt->get_expected_max() > 1) return "[" + name + "]...";
        return opt->get_required() ? "<" + name + ">" : "[" + name + "]";
    }
};

// DAYS is a plain decimal number: the parser's own conversion would also take octal, hex and
// blanks around it.
std::optional<std::uint32_t> parse_days(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit rules out overflow: the value is at most 4294967295 before the
        // next step, and ten times that plus 9 still fits in 64 bits. "4294967296" fails here on
        // its last digit, while "+7" gives 7.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

CLI::App* add_command(CLI::App& parent, const std::string& name, const std::string& about) {
    CLI::App* sub = parent.add_subcommand(name, about);
    // The formatter comes from the parent, so build_cli() must set it on the root before it adds
    // any command.
    sub->formatter(parent.get_formatter());
    return sub;
}

// The `help` subcommand that every level with subcommands offers: it names the command whose
// help page to show.
void add_help_command(CLI::App& parent) {
    // The words after `help` stay unparsed on this node; parse_command_line() reads them with
    // remaining() and walks them down the tree.
    CLI::App* help = add_command(parent, help_command,
                                 "Print this help page, or the help page of the given subcommand");
    // Everything after `help` names the command, even words that are subcommands elsewhere.
    help->prefix_command();
}

void add_share_commands(CLI::App& laptop) {
    CLI::App* share =
        add_command(laptop, "share",
                    "Share files with the agents on the server (~/vorn-share here, ~/Share there)");
    // get_name() still returns "share" when the alias was typed, so the code that reads the
    // matches compares with one spelling only.
    share->alias("shots");
    share->require_subcommand(0, 1);
    add_command(
        *share, "on",
        "Sync ~/vorn-share to ~/Share on the server and the server's out/ back (the default)");
    add_command(*share, "off", "Stop sharing");
    CLI::App* send = add_command(*share, "send",
                                 "Send the files (or the image) on the clipboard, or the files "
                                 "given, and copy their server paths");
    // A fixed, unreachable count rather than the parser's "any number": with that, the parser
    // splits a word like "[a,b]" into two files and hands the words after "--" back to `share`
    // once one file is given. The count is never reached, so all results are taken.
    send->add_option("FILES", "Files to send instead of the clipboard")
        ->expected(files_limit)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("");
    CLI::App* keep = add_command(
        *share, "keep",
        "Keep shared files this many days (0: keep them); files in keep/ are never deleted");
    keep->add_option("DAYS", "Days, 7 by default")
        ->required()
        ->type_name("")
        ->check(CLI::Validator(
            [](std::string& value) {
                // An empty string tells the parser that the value passes; other text becomes the
                // error. share_command_from_matches() parses the same text again to get the
                // number.
                return parse_days(value) ? std::string() : std::string(days_range_text);
            },
            "", "DAYS"));
    add_command(*share, "macos", "Make macOS save its own screenshots into ~/vorn-share");
    add_help_command(*share);
}

void add_laptop_commands(CLI::App& root) {
    CLI::App* laptop = add_command(root, "laptop", "Connect this laptop to your vorn server");
    laptop->require_subcommand(0, 1);
    CLI::App* connect = add_command(*laptop, "connect",
                                    std::string("Set up SSH, *.") + settings::dns_suffix +
                                        " DNS, the certificate and file sync for your server");
    // No variable is bound here, and default_str() only records a text.
    // laptop_command_from_matches() reads that text back when --server is absent, so removing it
    // would turn a plain `connect` into an error.
    connect
        ->add_option("--server",
                     "The server's name on your tailnet (--hostname at install) or its address")
        ->default_str("vorn")
        ->option_text("<SERVER>");
    connect->add_option("--code-dir", "The laptop folder kept in sync with ~/Code on the server")
        ->option_text("<CODE_DIR>");
    connect->add_flag("--force")->description(
        "Sync the folder even if another file sync session already syncs it");
    add_command(*laptop, "sync",
                "Apply the sync rules set on the vorn panel now (excludes, server-only projects, "
                "sync on or off)");
    add_command(*laptop, "status", "Check the tailnet, SSH, DNS and file sync");
    add_command(*laptop, "disconnect", "Stop the file sync and remove the DNS and SSH settings");
    add_command(*laptop, "uninstall",
                "Remove vorn from this laptop: disconnect, untrust the certificate and delete the "
                "vorn command and its "
                "tools; your files stay");
    add_share_commands(*laptop);
    add_help_command(*laptop);
}

// The chain of subcommands the parser entered, root first (the root itself not included).
std::vector<const CLI::App*> parsed_chain(const CLI::App& root) {
    std::vector<const CLI::App*> chain;
    const CLI::App* at = &root;
    while (true) {
        // Without an argument this returns only subcommands the parser entered. Each level that
        // has subcommands allows at most one, so front() misses nothing: `vorn laptop share off`
        // gives laptop, share, off.
        auto subs = at->get_subcommands();
        if (subs.empty()) break;
        at = subs.front();
        chain.push_back(at);
    }
    return chain;
}

std::string command_name(const std::vector<std::string>& path) {
    std::string name = program_name;
    for (const auto& p : path) name += " " + p;
    return name;
}

std::string help_page(const CLI::App& app, const std::vector<std::string>& path) {
    // The formatter is asked directly because the target may not have been parsed: `vorn help
    // laptop` enters only `help`, so the parser can't find its way to the laptop page. The path
    // supplies the full name, "vorn laptop".
    return app.get_formatter()->make_help(&app, command_name(path), CLI::AppFormatMode::Normal);
}

const CLI::App* find_child(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        // check_name() accepts aliases too, so `vorn laptop help shots` finds `share`.
        if (sub->check_name(name)) return sub;
    }
    return nullptr;
}

// `--server=` with nothing after the sign means an empty value; the parser would refuse it.
std::vector<std::string> split_empty_values(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    bool options_done = false;
    for (const auto& a : args) {
        if (!options_done && a == "--") options_done = true;
        // The only equals sign must be the last character: "--server=" becomes "--server" and an
        // empty word, while "--server=a=" stays whole. Words from "--" onwards are passed through,
        // since they are no longer options.
        if (!options_done && a.size() > 3 && a.starts_with("--") && a.back() == '=' &&
            a.find('=') == a.size() - 1) {
            out.push_back(a.substr(0, a.size() - 1));
            out.emplace_back();
        } else {
            out.push_back(a);
        }
    }
    return out;
}

// An option as its usage shows it: '--server <SERVER>'; a positional by its value name.
std::string shown_name(const CLI::Option& opt) {
    if (opt.get_positional()) return "<" + opt.get_name() + ">";
    const std::string value = opt.get_option_text();
    return "'" + opt.get_name() + (value.empty() ? "" : " " + value) + "'";
}

// The parser's own words for a missing or repeated value ("--server: 1 required  missing",
// "--server: At Most 1 required but received 2", "DAYS is required") as sentences like the
// rest of our usage errors; other errors keep their text.
std::string usage_error_text(const CLI::App& at, const CLI::ParseError& error) {
    const std::string raw = error.what();
    constexpr std::string_view required = " is required";
    // "DAYS is required" loses its ending, and the rest, "DAYS", is looked up at this level to
    // give "<DAYS>". The match depends on the parser's exact wording; a text that doesn't fit, or
    // names no option here, is returned unchanged.
    if (dynamic_cast<const CLI::RequiredError*>(&error) && raw.ends_with(required)) {
        const CLI::Option* opt =
            at.get_option_no_throw(raw.substr(0, raw.size() - required.size()));
        if (opt) return "The following required argument was not provided: " + shown_name(*opt);
    }
    if (!dynamic_cast<const CLI::ArgumentMismatch*>(&error)) return raw;
    // The part before the colon is the option and the part after it tells the cases apart.
    // "--server: At Most 1 required but received 2" becomes "The argument '--server <SERVER>'
    // cannot be used more than once".
    const auto colon = raw.find(": ");
    if (colon == std::string::npos) return raw;
    const CLI::Option* opt = at.get_option_no_throw(raw.substr(0, colon));
    if (!opt) return raw;
    const std::string rest = raw.substr(colon + 2);
    if (rest.starts_with("At Most "))
        return "The argument " + shown_name(*opt) + " cannot be used more than once";
    if (rest.ends_with(" missing"))
        return "A value is required for " + shown_name(*opt) + " but none was supplied";
    return raw;
}

std::string first_result(const CLI::Option& opt) {
    return opt.results().empty() ? std::string() : opt.results().front();
}

}  // namespace

// The returned root owns the whole tree, including the node that a Laptop value points to, so the
// caller must keep it while using the parse result.
std::unique_ptr<CLI::App> build_cli() {
    auto root = std::make_unique<CLI::App>("vorn for your laptop", program_name);
    root->formatter(std::make_shared<TreeFormatter>());
    root->require_subcommand(0, 1);
    root->add_flag("-V,--version")->description("Print version information");
    add_command(*root, "version", "Print the vorn version");
    add_command(*root, "licenses",
                "Print the licenses of the third-party code in vorn and its app");
    CLI::App* open = add_command(
        *root, "open",
        "Open a terminal on your server in a project's folder; without a name, list the projects");
    open->add_option("NAME", "The project (its folder in ~/Code on the server)")->type_name("");
    add_laptop_commands(*root);
    add_help_command(*root);
    return root;
}

std::string format_usage_error(const CLI::App& root, const std::vector<std::string>& path,
                               const std::string& message) {
    const CLI::App* app = &root;
    for (const auto& p : path) {
        // A word that names no child is skipped for choosing the level, but it still appears in
        // the command name. An empty path gives the root's usage.
        if (const CLI::App* next = find_child(*app, p)) app = next;
    }
    // make_usage() belongs to CLI::Formatter, not to the base type that get_formatter() returns,
    // hence the cast. With some other formatter the message is still shown, without a usage line.
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app->get_formatter());
    const std::string usage =
        formatter ? formatter->make_usage(app, command_name(path)) : std::string();
    return "error: " + message + "\n\n" + usage + "\nRun with --help for more information.\n";
}

std::variant<Cli, ParseExit> parse_command_line(CLI::App& app,
                                                const std::vector<std::string>& args) {
    std::vector<std::string> reversed = split_empty_values(args);
    // This parse() overload takes words from the back, so the list must be in reverse. Empty
    // values are split off first, while an option still stands before its value; {"open", "web"}
    // becomes {"web", "open"}.
    std::reverse(reversed.begin(), reversed.end());
    auto chain_path = [&app] {
        std::vector<std::string> path;
        for (const CLI::App* sub : parsed_chain(app)) path.push_back(sub->get_name());
        return path;
    };
    try {
        // The parser reports help requests as exceptions too. They and ExtrasError derive from
        // ParseError, so their handlers must come before the general one, or help would end as a
        // usage error.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // help() follows the subcommands entered so far, so `vorn laptop --help` shows the laptop
        // page although it is called on the root.
        return ParseExit{0, app.help(), ""};
    } catch (const CLI::CallForAllHelp&) {
        return ParseExit{0, app.help("", CLI::AppFormatMode::All), ""};
    } catch (const CLI::ExtrasError&) {
        // The parser's own text lists the words in reverse; name them in the order given.
        const auto extras = app.remaining(true);
        std::string words;
        for (const auto& w : extras) words += (words.empty() ? "" : " ") + w;
        const std::string message = extras.size() > 1
                                        ? "The following arguments were not expected: " + words
                                        : "The following argument was not expected: " + words;
        return ParseExit{2, "", format_usage_error(app, chain_path(), message)};
    } catch (const CLI::ParseError& e) {
        const auto chain = parsed_chain(app);
        // Options are looked up on a single level, so the error text needs the deepest one
        // entered: --server is known to `connect`, not to the root.
        const CLI::App& at = chain.empty() ? app : *chain.back();
        return ParseExit{2, "", format_usage_error(app, chain_path(), usage_error_text(at, e))};
    }

    const auto chain = parsed_chain(app);
    std::vector<std::string> path;
    const CLI::App* at = &app;
    for (const CLI::App* sub : chain) {
        if (sub->get_name() == help_command) {
            // `help` names a command below the level it was given at.
            const CLI::App* target = at;
            // `vorn laptop help share keep` starts at laptop and ends at keep, with the path
            // laptop, share, keep. With no words after `help`, the loop does nothing and the page
            // of the current level is shown.
            for (const auto& name : sub->remaining()) {
                const CLI::App* next = find_child(*target, name);
                // `help` is refused as a target. The error shows the usage of the last level
                // found, because the path holds only the words accepted so far.
                if (!next || next->get_name() == help_command) {
                    return ParseExit{
                        2, "",
                        format_usage_error(app, path,
                                           "The subcommand '" + name + "' wasn't recognized")};
                }
                target = next;
                path.push_back(next->get_name());
            }
            return ParseExit{0, help_page(*target, path), ""};
        }
        path.push_back(sub->get_name());
        at = sub;
    }
    // A level that needs a subcommand shows its help page when it got none.
    if (needs_subcommand(*at) && at->get_subcommands().empty()) {
        // Help shown for an incomplete command goes to stderr with status 2; help that was asked
        // for goes to stdout with status 0.
        return ParseExit{2, "", help_page(*at, path)};
    }

    Cli cli;
    cli.version = app.get_option("--version")->count() > 0;
    if (chain.empty()) return cli;
    const CLI::App& top = *chain.front();
    if (top.get_name() == "version") {
        cli.sub = VersionCommand{};
    } else if (top.get_name() == "licenses") {
        cli.sub = LicensesCommand{};
    } else if (top.get_name() == "open") {
        const CLI::Option* name = top.get_option("NAME");
        Open open;
        // The count separates a missing name, which lists the projects, from a given one.
        if (name->count() > 0) open.name = first_result(*name);
        cli.sub = open;
    } else {
        // Only `laptop` is left here, as `help` has already returned. A new root command needs its
        // own branch above, or it would be read as `laptop`. The pointer refers to the caller's
        // tree.
        cli.sub = Laptop{&top};
    }
    return cli;
}

core::Result<ShareCommand> share_command_from_matches(const CLI::App& share) {
    const auto subs = share.get_subcommands();
    if (subs.empty())
        return core::CoreError::message("A subcommand is required but one was not provided.");
    const CLI::App& sub = *subs.front();
    const std::string& name = sub.get_name();
    if (name == "on") return ShareCommand{ShareOn{}};
    if (name == "off") return ShareCommand{ShareOff{}};
    if (name == "macos") return ShareCommand{ShareMacos{}};
    if (name == "send") return ShareCommand{ShareSend{sub.get_option("FILES")->results()}};
    if (name == "keep") {
        const CLI::Option* days = sub.get_option("DAYS");
        const auto value = days->count() > 0 ? parse_days(first_result(*days)) : std::nullopt;
        // This tests whether there is a number, not what it is, so `keep 0` passes.
        if (!value)
            return core::CoreError::message(
                "The following required argument was not provided: days");
        return ShareCommand{ShareKeep{*value}};
    }
    return core::CoreError::message("The subcommand '" + name + "' wasn't recognized");
}

core::Result<LaptopCommand> laptop_command_from_matches(const CLI::App& laptop) {
    const auto subs = laptop.get_subcommands();
    if (subs.empty())
        return core::CoreError::message("A subcommand is required but one was not provided.");
    const CLI::App& sub = *subs.front();
    const std::string& name = sub.get_name();
    if (name == "connect") {
        Connect c;
        const CLI::Option* server = sub.get_option("--server");
        // The count decides, not the text, so `--server=` keeps its empty value instead of falling
        // back to the default.
        if (server->count() > 0) {
            c.server = first_result(*server);
        } else if (!server->get_default_str().empty()) {
            c.server = server->get_default_str();
        } else {
            return core::CoreError::message(
                "The following required argument was not provided: server");
        }
        const CLI::Option* code_dir = sub.get_option("--code-dir");
        if (code_dir->count() > 0) c.code_dir = first_result(*code_dir);
        c.force = sub.get_option("--force")->count() > 0;
        return LaptopCommand{c};
    }
    if (name == "sync") return LaptopCommand{Sync{}};
    if (name == "status") return LaptopCommand{StatusReport{}};
    if (name == "disconnect") return LaptopCommand{Disconnect{}};
    if (name == "uninstall") return LaptopCommand{Uninstall{}};
    if (name == "share") {
        auto share = share_command_from_matches(sub);
        if (!share) return share.error();
        return LaptopCommand{*share};
    }
    // A subcommand declared in add_laptop_commands() without a branch in this function ends in
    // this error.
    return core::CoreError::message("The subcommand '" + name + "' wasn't recognized");
}

void cli_parse_error_exit(const core::CoreError& error) {
    // Only the error is passed in, so a fresh tree is built to print the root's usage. run_cli()
    // uses the command's value right after this call and so relies on it not returning.
    const auto root = build_cli();
    const std::string text = format_usage_error(*root, {}, error.text());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::exit(2);
}

}  // namespace vorn::cli
