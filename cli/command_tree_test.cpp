/*
 * Runs command lines through a freshly built tree and checks what comes back: a filled record for
 * a good line, or the exact text, stream and status for one that ends in help or a usage error.
 * Most tests call parse and then narrow the nested variants, with laptop_of and share_of doing so
 * for laptop lines. The laptop record only points at the parse result inside the tree, so the tree
 * must stay alive until that record has been read. No state passes from one test to another.
 */
#include "command_tree.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

namespace vorn::cli {
namespace {

using Args = std::vector<std::string>;

// Keeps the tree beside the result because Laptop::matches points into it. Moving a Parsed moves
// only the unique_ptr, not the App, so that pointer stays good.
struct Parsed {
    std::unique_ptr<CLI::App> app;
    std::variant<Cli, ParseExit> result;
};

// The result starts as a default Cli, the variant's first alternative, and is replaced once the
// tree has its final owner.
Parsed parse(const Args& args) {
    Parsed p{build_cli(), {}};
    p.result = parse_command_line(*p.app, args);
    return p;
}

// Needs a line that parsed to a laptop command, since std::get throws on any other alternative,
// and needs p.app still alive. The returned record owns its strings and can outlive both.
LaptopCommand laptop_of(const Parsed& p) {
    const Cli& cli = std::get<Cli>(p.result);
    auto cmd = laptop_command_from_matches(*std::get<Laptop>(cli.sub).matches);
    EXPECT_TRUE(cmd.ok());
    return *cmd;
}

// The tree dies when this returns, which is fine because the record comes back by value. A laptop
// command outside share makes std::get throw.
ShareCommand share_of(const Args& args) {
    auto p = parse(args);
    return std::get<ShareCommand>(laptop_of(p));
}

// The flag and the empty line both parse without a subcommand, so the root, unlike laptop and
// share, doesn't demand one. That -V is refused below the root is checked by the first case of
// UsageErrors.
TEST(CommandTree, VersionFlagOnlyOnTheRoot) {
    for (const Args& args : {Args{"-V"}, Args{"--version"}}) {
        auto p = parse(args);
        const Cli& cli = std::get<Cli>(p.result);
        EXPECT_TRUE(cli.version);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(cli.sub));
    }
    auto bare = parse({});
    EXPECT_FALSE(std::get<Cli>(bare.result).version);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(std::get<Cli>(bare.result).sub));
    EXPECT_TRUE(
        std::holds_alternative<VersionCommand>(std::get<Cli>(parse({"version"}).result).sub));
}

// Every usage error: the parser's message, the usage line of the command concerned and the
// hint, on standard error, status 2.
TEST(CommandTree, UsageErrors) {
    // message and usage hold only the parts that vary; the loop adds the "error: " prefix, the
    // blank lines and the hint.
    struct Case {
        Args args;
        std::string message;
        std::string usage;
    };
    // The usage line names the deepest command reached: "laptop frobnicate" stops at laptop, while
    // "help bogus" stays at the root. "--serv" shows that a shortened option name is not accepted,
    // and "keep -1" that a negative number reaches the check on DAYS instead of being reported as
    // an unknown option.
    const std::vector<Case> cases = {
        {{"laptop", "status", "-V"},
         "The following argument was not expected: -V",
         "Usage: vorn laptop status [OPTIONS]"},
        {{"open", "shop", "extra"},
         "The following argument was not expected: extra",
         "Usage: vorn open [OPTIONS] [NAME]"},
        {{"bogus"},
         "The following argument was not expected: bogus",
         "Usage: vorn [OPTIONS] [SUBCOMMAND]"},
        {{"laptop", "connect", "--serv", "x"},
         "The following arguments were not expected: --serv x",
         "Usage: vorn laptop connect [OPTIONS]"},
        {{"laptop", "share", "keep"},
         "The following required argument was not provided: <DAYS>",
         "Usage: vorn laptop share keep [OPTIONS] <DAYS>"},
        {{"laptop", "share", "keep", "-1"},
         "DAYS: not a whole number from 0 to 4294967295",
         "Usage: vorn laptop share keep [OPTIONS] <DAYS>"},
        {{"laptop", "connect", "--server"},
         "A value is required for '--server <SERVER>' but none was supplied",
         "Usage: vorn laptop connect [OPTIONS]"},
        {{"laptop", "connect", "--force", "--code-dir"},
         "A value is required for '--code-dir <CODE_DIR>' but none was supplied",
         "Usage: vorn laptop connect [OPTIONS]"},
        {{"laptop", "connect", "--server", "a", "--server", "b"},
         "The argument '--server <SERVER>' cannot be used more than once",
         "Usage: vorn laptop connect [OPTIONS]"},
        {{"laptop", "connect", "--code-dir=x", "--code-dir", "y"},
         "The argument '--code-dir <CODE_DIR>' cannot be used more than once",
         "Usage: vorn laptop connect [OPTIONS]"},
        {{"laptop", "share", "send", "a", "-x"},
         "The following argument was not expected: -x",
         "Usage: vorn laptop share send [OPTIONS] [FILES]..."},
        {{"laptop", "frobnicate"},
         "The following argument was not expected: frobnicate",
         "Usage: vorn laptop [OPTIONS] <SUBCOMMAND>"},
        {{"help", "bogus"},
         "The subcommand 'bogus' wasn't recognized",
         "Usage: vorn [OPTIONS] [SUBCOMMAND]"},
        {{"version", "--force"},
         "The following argument was not expected: --force",
         "Usage: vorn version [OPTIONS]"},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        // Stops the test here with the case's first word, where std::get below would throw without
        // saying which case it was. Each case therefore needs at least one word.
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result)) << c.args.front();
        const auto& exit = std::get<ParseExit>(p.result);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.out, "");
        EXPECT_EQ(exit.err, "error: " + c.message + "\n\n" + c.usage +
                                "\n\nRun with --help for more information.\n");
    }
}

TEST(CommandTree, DaysIsAStrictDecimalU32) {
    // nullopt marks a text that must be refused.
    struct Case {
        std::string text;
        std::optional<std::uint32_t> days;
    };
    // Leading zeros don't mean octal, so "010" is ten, and a plus sign is allowed but a minus is
    // not, even on zero. 4294967295 is the largest 32-bit value; one more must be refused, not
    // wrapped round to 0.
    const std::vector<Case> cases = {
        {"0", 0u},
        {"3", 3u},
        {"010", 10u},
        {"+5", 5u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {" 5", std::nullopt},
        {"1e3", std::nullopt},
        {"+", std::nullopt},
        {"-0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = parse({"laptop", "share", "keep", c.text});
        if (c.days) {
            ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << c.text;
            EXPECT_EQ(std::get<ShareKeep>(std::get<ShareCommand>(laptop_of(p))).days, *c.days)
                << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result)) << c.text;
            EXPECT_EQ(std::get<ParseExit>(p.result).status, 2) << c.text;
        }
    }
}

// Both spellings must fill the same record, while the laptop help page lists only "share".
TEST(CommandTree, ShotsIsAHiddenAliasOfShare) {
    EXPECT_EQ(std::get<ShareKeep>(share_of({"laptop", "shots", "keep", "3"})).days, 3u);
    EXPECT_EQ(std::get<ShareKeep>(share_of({"laptop", "share", "keep", "3"})).days, 3u);
    EXPECT_TRUE(std::holds_alternative<ShareOn>(share_of({"laptop", "shots", "on"})));
    auto help = parse({"laptop", "--help"});
    const auto& page = std::get<ParseExit>(help.result);
    EXPECT_EQ(page.status, 0);
    EXPECT_NE(page.out.find("share"), std::string::npos);
    EXPECT_EQ(page.out.find("shots"), std::string::npos);
}

// Every word after "--" is a file, and every word is one file as given.
TEST(CommandTree, SendKeepsTheFilesInOrder) {
    // Each pair is the words after "send" and the files expected. The first "--" is dropped and
    // ends option reading; a second one is a file like any other, so "a -- --help -- -V" gives
    // four files. Brackets and commas must not split a word into a list, and "laptop" is a file
    // here, not a subcommand.
    const std::pair<Args, Args> cases[] = {
        {{}, {}},
        {{"b", "a", "laptop"}, {"b", "a", "laptop"}},
        {{"a.txt", "--", "-b.txt"}, {"a.txt", "-b.txt"}},
        {{"--", "-b.txt", "c"}, {"-b.txt", "c"}},
        {{"a", "--", "--help", "--", "-V"}, {"a", "--help", "--", "-V"}},
        {{"a", "--"}, {"a"}},
        {{"[a,b]", "[]"}, {"[a,b]", "[]"}},
        {{"x,y", "--", "[c]"}, {"x,y", "[c]"}},
    };
    for (const auto& [words, files] : cases) {
        Args args{"laptop", "share", "send"};
        args.insert(args.end(), words.begin(), words.end());
        auto p = parse(args);
        // The streamed text is evaluated only when the assertion fails, which is just when the
        // result holds a ParseExit.
        ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << std::get<ParseExit>(p.result).err;
        EXPECT_EQ(std::get<ShareSend>(std::get<ShareCommand>(laptop_of(p))).files, files);
    }
    EXPECT_TRUE(std::holds_alternative<ShareOff>(share_of({"laptop", "share", "off"})));
    EXPECT_TRUE(std::holds_alternative<ShareMacos>(share_of({"laptop", "share", "macos"})));
}

TEST(CommandTree, ConnectOptions) {
    struct Case {
        Args args;
        std::string server;
        std::optional<std::string> code_dir;
        bool force;
    };
    // An option given an empty value differs from one left out: "--server=" gives "" and not the
    // default "vorn", and "--code-dir=" gives an empty string and not nullopt. Values come through
    // as typed, so " ~/a " keeps its spaces and its tilde.
    const std::vector<Case> cases = {
        {{}, "vorn", std::nullopt, false},
        {{"--server", "box", "--force"}, "box", std::nullopt, true},
        {{"--server="}, "", std::nullopt, false},
        {{"--server", ""}, "", std::nullopt, false},
        {{"--server=pi.tail", "--code-dir=rel/x"}, "pi.tail", "rel/x", false},
        {{"--code-dir", ""}, "vorn", "", false},
        {{"--code-dir="}, "vorn", "", false},
        {{"--code-dir", " ~/a "}, "vorn", " ~/a ", false},
    };
    for (const auto& c : cases) {
        Args args{"laptop", "connect"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto p = parse(args);
        ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << std::get<ParseExit>(p.result).err;
        const auto connect = std::get<Connect>(laptop_of(p));
        EXPECT_EQ(connect.server, c.server);
        EXPECT_EQ(connect.code_dir, c.code_dir);
        EXPECT_EQ(connect.force, c.force);
    }
}

// Each temporary Parsed lives to the end of its full expression, so the tree is still there while
// laptop_of reads it. The status line also shows that -V before a subcommand doesn't keep the
// subcommand from being read.
TEST(CommandTree, LaptopSubcommandsWithoutFields) {
    EXPECT_TRUE(std::holds_alternative<Sync>(laptop_of(parse({"laptop", "sync"}))));
    EXPECT_TRUE(std::holds_alternative<StatusReport>(laptop_of(parse({"-V", "laptop", "status"}))));
    EXPECT_TRUE(std::holds_alternative<Disconnect>(laptop_of(parse({"laptop", "disconnect"}))));
    EXPECT_TRUE(std::holds_alternative<Uninstall>(laptop_of(parse({"laptop", "uninstall"}))));
}

TEST(CommandTree, OpenTakesOneOptionalName) {
    // Returns the name by value, as the parse result it comes from is gone once the lambda ends.
    auto name_of = [](const Args& args) {
        return std::get<Open>(std::get<Cli>(parse(args).result).sub).name;
    };
    EXPECT_EQ(name_of({"open"}), std::nullopt);
    EXPECT_EQ(name_of({"open", "shop"}), "shop");
    // Words that name other subcommands are project names here.
    EXPECT_EQ(name_of({"open", "version"}), "version");
    EXPECT_EQ(name_of({"open", "laptop"}), "laptop");
    // An empty name still counts as given, unlike plain "open", which leaves nullopt.
    EXPECT_EQ(name_of({"open", ""}), "");
}

// laptop and share with nothing after them show their help page on standard error, status 2;
// a help request shows it on standard output, status 0.
TEST(CommandTree, HelpPages) {
    struct Case {
        Args args;
        int status;
        std::string usage;  // the page's usage line, which says whose page it is
    };
    // The alias leads to share's own page, so "laptop shots" and "help laptop shots send" both
    // show "share" in the usage line. The help word works at each level and takes its path from
    // there: "laptop help connect" is the page of "laptop connect".
    const std::vector<Case> cases = {
        {{"laptop"}, 2, "Usage: vorn laptop [OPTIONS] <SUBCOMMAND>"},
        {{"laptop", "share"}, 2, "Usage: vorn laptop share [OPTIONS] <SUBCOMMAND>"},
        {{"laptop", "shots"}, 2, "Usage: vorn laptop share [OPTIONS] <SUBCOMMAND>"},
        {{"-h"}, 0, "Usage: vorn [OPTIONS] [SUBCOMMAND]"},
        {{"help"}, 0, "Usage: vorn [OPTIONS] [SUBCOMMAND]"},
        {{"help", "laptop", "shots", "send"},
         0,
         "Usage: vorn laptop share send [OPTIONS] [FILES]..."},
        {{"laptop", "help", "connect"}, 0, "Usage: vorn laptop connect [OPTIONS]"},
        {{"laptop", "share", "help"}, 0, "Usage: vorn laptop share [OPTIONS] <SUBCOMMAND>"},
        {{"laptop", "connect", "--help"}, 0, "Usage: vorn laptop connect [OPTIONS]"},
        {{"open", "-h"}, 0, "Usage: vorn open [OPTIONS] [NAME]"},
        {{"laptop", "share", "keep", "-h"}, 0, "Usage: vorn laptop share keep [OPTIONS] <DAYS>"},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(p.result)) << c.args.front();
        const auto& exit = std::get<ParseExit>(p.result);
        EXPECT_EQ(exit.status, c.status);
        // The status decides which stream must hold the page; the other must be empty.
        const std::string& page = c.status == 0 ? exit.out : exit.err;
        EXPECT_EQ(c.status == 0 ? exit.err : exit.out, "");
        // The line feed makes the usage line match to its end. Without it, "vorn laptop connect
        // [OPTIONS]" would also match a line that goes on with an operand.
        EXPECT_NE(page.find(c.usage + "\n"), std::string::npos) << page;
    }
}

TEST(CommandTree, HelpTextsAndValueNames) {
    auto connect = parse({"laptop", "connect", "-h"});
    const std::string& page = std::get<ParseExit>(connect.result).out;
    // Position 0 means that the description opens the page, with nothing before it.
    EXPECT_EQ(
        page.find(
            "Set up SSH, *.vorn.internal DNS, the certificate and file sync for your server\n"),
        0u);
    // Each text is searched for as one piece, so a page that wrapped it over two lines would fail.
    for (const char* expected :
         {"--server <SERVER>", "--code-dir <CODE_DIR>", "--force",
          "The server's name on your tailnet (--hostname at install) or its address",
          "The laptop folder kept in sync with ~/Code on the server",
          "Sync the folder even if another file sync session already syncs it"}) {
        EXPECT_NE(page.find(expected), std::string::npos) << expected;
    }
    auto root = parse({"--help"});
    const std::string& top = std::get<ParseExit>(root.result).out;
    EXPECT_EQ(top.find("vorn for your laptop\n"), 0u);
    EXPECT_NE(top.find("Print version information"), std::string::npos);
    EXPECT_NE(top.find("Open a terminal on your server in a project's folder; without a name, list "
                       "the projects"),
              std::string::npos);
}

TEST(CommandTree, ReaderErrorsFormatLikeUsageErrors) {
    auto p = parse({"laptop", "share"});  // parses to a help exit; read the bare tree instead
    // No line has been parsed against this tree, so laptop has no chosen subcommand and the reader
    // must return an error instead of a record.
    auto tree = build_cli();
    const CLI::App* laptop = tree->get_subcommand("laptop");
    auto cmd = laptop_command_from_matches(*laptop);
    ASSERT_FALSE(cmd.ok());
    EXPECT_EQ(cmd.error().text(), "A subcommand is required but one was not provided.");
    // An empty path gives the root's usage line, in the same frame that UsageErrors expects from
    // the parser.
    EXPECT_EQ(format_usage_error(*tree, {}, cmd.error().text()),
              "error: A subcommand is required but one was not provided.\n\nUsage: vorn [OPTIONS] "
              "[SUBCOMMAND]\n\nRun with --help for more information.\n");
}

}  // namespace
}  // namespace vorn::cli
