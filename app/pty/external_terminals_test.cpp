// Detection over real folders and files, the stored choices as files, and the pick rule.
#include "external_terminals.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "path_text.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

namespace fs = std::filesystem;
using core::Os;
using pty::InstalledTerminal;

std::vector<std::string> ids(const std::vector<InstalledTerminal>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.id);
    return out;
}

// Folders are searched in the order given, a before b. For wt.exe the entry in a is a folder, so
// the search goes on and the file in b is the one reported.
TEST(ExternalTerminals, EachPlatformHasItsOwnForm) {
    TempDir dir;
    const fs::path a = dir / "a", b = dir / "b";
    fs::create_directories(a / "wt.exe");  // a folder named wt.exe is skipped
    write_text(b / "wt.exe", "");
    write_text(a / "cmd.exe", "");
    fs::create_directories(b / "iTerm.app");
    write_text(a / "Warp.app", "");  // a bundle is a folder
    const auto windows = pty::installed_terminals_in({a, b}, Os::Windows);
    // cmd.exe lies in the first folder and wt.exe in the second, yet windows-terminal leads: the
    // order of the result does not follow the order of the folders.
    EXPECT_EQ(ids(windows), (std::vector<std::string>{"windows-terminal", "cmd"}));
    EXPECT_EQ(windows[0].path, b / "wt.exe");
    EXPECT_EQ(windows[0].os, Os::Windows);
    const auto mac = pty::installed_terminals_in({a, b}, Os::MacOs);
    EXPECT_EQ(ids(mac), (std::vector<std::string>{"iterm2"}));
    EXPECT_EQ(mac[0].os, Os::MacOs);
}

TEST(ExternalTerminals, ChoiceFilesReadTrimmedAndKnownOnly) {
    TempDir dir;
    // The whole trimmed content must be one known id, so `kitty kitty` reads as no choice.
    // `iterm2` is accepted without naming a platform; whether it is installed is settled later, by
    // effective_terminal_choice.
    const struct {
        const char* content;
        std::optional<std::string> read;
    } cases[] = {
        {" powershell\n", "powershell"}, {"builtin", "builtin"}, {"iterm2", "iterm2"},
        {"vim", std::nullopt},           {"", std::nullopt},     {"kitty kitty", std::nullopt},
    };
    for (const auto& c : cases) {
        write_text(dir / "terminal", c.content);
        EXPECT_EQ(pty::read_terminal_choice(dir.path(), "terminal"), c.read) << c.content;
    }
    // Only `terminal` was written above, so this file does not exist; that reads as no choice, the
    // same as an unknown id.
    EXPECT_EQ(pty::read_terminal_choice(dir.path(), "terminal-external"), std::nullopt);

    // Neither `new` nor `new/folder` exists yet, so saving has to create both. The id is stored
    // without a line end.
    ASSERT_TRUE(pty::save_terminal_choice(dir / "new/folder", "terminal", "cmd").ok());
    EXPECT_EQ(read_text(dir / "new/folder/terminal"), "cmd");
    // An unknown id is refused before anything is written, so no file is left behind.
    auto refused = pty::save_terminal_choice(dir.path(), "terminal-external", "vim");
    EXPECT_EQ(refused.error().text(), "`vim` is not a terminal vorn knows");
    EXPECT_FALSE(fs::exists(dir / "terminal-external"));
}

TEST(ExternalTerminals, EffectiveChoiceAndPickRule) {
    auto t = [](std::string id) { return InstalledTerminal{id, id, "/x/" + id, Os::Windows}; };
    const std::vector<InstalledTerminal> all = {t("windows-terminal"), t("powershell"), t("cmd")};
    using Opt = std::optional<std::string>;
    EXPECT_EQ(pty::effective_terminal_choice(std::nullopt, all), "builtin");
    EXPECT_EQ(pty::effective_terminal_choice(Opt("cmd"), all), "cmd");
    // A known id that is not in the installed list falls back to the built-in terminal, as does
    // having no choice.
    EXPECT_EQ(pty::effective_terminal_choice(Opt("iterm2"), all), "builtin");
    EXPECT_EQ(pty::effective_terminal_choice(Opt("cmd"), {}), "builtin");

    // The first choice wins over the second when it is installed. In the fourth row xterm is not
    // installed and builtin is no external application, so the head of the list is taken. The
    // fifth row shows that `terminal` is preferred as a default even when it is listed after
    // another.
    const struct {
        Opt first, second;
        std::vector<InstalledTerminal> installed;
        Opt picked;
    } cases[] = {
        {std::nullopt, std::nullopt, {}, std::nullopt},
        {std::nullopt, Opt("cmd"), all, "cmd"},
        {Opt("powershell"), Opt("cmd"), all, "powershell"},
        {Opt("xterm"), Opt("builtin"), all, "windows-terminal"},
        {std::nullopt, std::nullopt, {t("cmd"), t("terminal")}, "terminal"},
        {std::nullopt, std::nullopt, {t("powershell"), t("cmd")}, "powershell"},
    };
    for (const auto& c : cases) {
        auto picked = pty::pick_external_terminal(c.first, c.second, c.installed);
        EXPECT_EQ(picked ? Opt(picked->id) : std::nullopt, c.picked);
    }
}

}  // namespace

}  // namespace vorn::test
