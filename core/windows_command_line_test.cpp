// Command lines for Windows programs, read back by a reference reader of the rules that
// CommandLineToArgvW and the C runtime follow. Wine finds a program even when its path is
// left unquoted, and Windows does not, so these rules are checked here and not only there.
#include "windows_command_line.h"

#include <gtest/gtest.h>

namespace vorn::core {
namespace {

struct Split {
    std::string program;
    Args args;
};

// The program is read without escapes: up to the next quote when it starts with one, else
// up to the first blank or tab. Each later argument ends at a blank or tab outside quotes; a
// quote opens or closes quoting; in quotes, two quotes make one; backslashes are literal
// unless a quote follows them, when each pair makes one and an odd one makes the quote
// literal.
Split split_command_line(std::string_view line) {
    Split out;
    std::size_t i = 0;
    const auto blank = [&] { return line[i] == ' ' || line[i] == '\t'; };
    if (!line.empty() && line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        out.program = std::string(line.substr(1, close - 1));
        i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && !blank()) out.program += line[i++];
    }
    for (;;) {
        while (i < line.size() && blank()) ++i;
        if (i == line.size()) return out;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank())) {
            if (line[i] == '\\') {
                std::size_t backslashes = 0;
                while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) arg += line[i++];
                } else {
                    arg.append(backslashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        out.args.push_back(std::move(arg));
    }
}

TEST(WindowsCommandLine, EveryProgramAndArgumentReadsBackAsItWasGiven) {
    const struct {
        const char* program;
        Args args;
    } cases[] = {
        {R"(C:\Program Files\Tailscale\tailscale.exe)", {"status", "--json"}},
        {R"(C:\Program Files\Tailscale\tailscale.exe)", {}},
        {R"(C:\Program Files (x86)\Tools\two  spaces.exe)", {"up"}},
        {R"(C:\Windows\System32\certutil.exe)", {"-addstore", "-f", "Root", R"(C:\a b\ca.pem)"}},
        {"powershell.exe", {"-NoProfile", "-Command", "Write-Output 'a \"b\" c'"}},
        {R"(C:\Users\Ann Lee\mutagen.exe)",
         {"", "a b", "\"", "\"\"", R"(ends in a backslash\)", R"(ends in two\\)",
          R"(C:\folder with space\)", R"(back\"slash quote)", R"(three\\\"x)", R"(\\server\share)",
          "tab\there", "line\nbreak", "\xC3\xA9t\xC3\xA9 caf\xC3\xA9", " ", "\\", "a\\\\b"}},
    };
    for (const auto& c : cases) {
        const std::string line = windows_command_line(c.program, c.args);
        const Split back = split_command_line(line);
        EXPECT_EQ(back.program, c.program) << line;
        EXPECT_EQ(back.args, c.args) << line;
    }
}

TEST(WindowsCommandLine, PlainWordsStayUnquotedAndThePathWithASpaceIsQuotedWhole) {
    EXPECT_EQ(windows_command_line(R"(C:\Program Files\Tailscale\tailscale.exe)", {"ip", "-4"}),
              R"("C:\Program Files\Tailscale\tailscale.exe" ip -4)");
    EXPECT_EQ(windows_command_line(R"(C:\Windows\System32\cmd.exe)", {"/c", "a b", ""}),
              R"(C:\Windows\System32\cmd.exe /c "a b" "")");
    EXPECT_EQ(windows_quote_arg(R"(C:\folder with space\)"), R"("C:\folder with space\\")");
}

}  // namespace
}  // namespace vorn::core
