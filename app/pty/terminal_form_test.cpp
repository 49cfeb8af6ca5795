// The Windows form test of a terminal's program, over entries as Windows describes them.
// Wine shows no reparse point but those of Linux links, so execution aliases, junctions and
// Windows' own links are checked here, on every platform.
#include "terminal_form.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using pty::WindowsEntry;

TEST(TerminalForm, FoldersAndLinksAreNoProgramsAliasesAre) {
    constexpr std::uint32_t archive = 0x20, readonly = 0x01, reparse = pty::attribute_reparse_point,
                            folder = pty::attribute_directory;
    const struct {
        const char* entry;
        WindowsEntry seen;
        bool counts;
    } cases[] = {
        {"a program file", {archive, 0}, true},
        {"a read-only program", {readonly | archive, 0}, true},
        {"a plain file", {pty::attribute_normal, 0}, true},
        {"a folder", {folder, 0}, false},
        {"an execution alias (APPEXECLINK)", {reparse | archive, 0x8000001B}, true},
        {"a deduplicated file", {reparse | archive, 0x80000013}, true},
        {"a symbolic link to a file", {reparse | archive, pty::reparse_tag_symlink}, false},
        {"a symbolic link to a folder", {reparse | folder, pty::reparse_tag_symlink}, false},
        {"a junction", {reparse | folder, 0xA0000003}, false},
        {"a folder with an alias tag", {reparse | folder, 0x8000001B}, false},
        {"a Linux link to a folder under wine", {reparse | folder, 0}, false},
        {"another name-surrogate tag", {reparse, 0x20000000}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(pty::windows_entry_counts(c.seen), c.counts) << c.entry;
}

}  // namespace
}  // namespace vorn::test
