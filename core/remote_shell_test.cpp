/*
 * Pins the exact remote line for a project and the names that are accepted or refused; no server
 * is needed, as the functions only build text.
 */
#include "remote_shell.h"

#include <gtest/gtest.h>

namespace vorn::core {
namespace {

TEST(RemoteShell, LineForAProject) {
    EXPECT_EQ(remote_project_shell("shop"),
              "cd ~/Code/shop || exit 1; if test -e ~/.config/vorn/no-persistent-session -o -e "
              "~/.config/vorn/no-tmux; then exec $SHELL -l; fi; exec tmux new-session -A -s shop "
              "-c ~/Code/shop");
    // The dot becomes '_' in the session name alone, while both folder paths keep it.
    EXPECT_EQ(remote_project_shell("my.site"),
              "cd ~/Code/my.site || exit 1; if test -e ~/.config/vorn/no-persistent-session -o -e "
              "~/.config/vorn/no-tmux; then exec $SHELL -l; fi; exec tmux new-session -A -s "
              "my_site -c ~/Code/my.site");
}

TEST(RemoteShell, NamesAcceptedAndRefused) {
    const std::pair<const char*, const char*> accepted[] = {
        {"shop", "shop"}, {"my.site", "my_site"}, {"a-b_c.d", "a-b_c_d"}, {"9lives", "9lives"},
        {"A", "A"},       {"x..y", "x__y"},
    };
    for (const auto& [name, session] : accepted) {
        EXPECT_EQ(remote_project_dir(name), "~/Code/" + std::string(name)) << name;
        const auto line = remote_project_shell(name);
        ASSERT_TRUE(line) << name;
        // The " -s " before and " -c " after fence the session name in, so a longer or shorter one
        // cannot match.
        EXPECT_NE(line->find(" -s " + std::string(session) + " -c ~/Code/" + name),
                  std::string::npos)
            << *line;
    }
    // ".." falls to the first-character rule, although dots are fine later on, as "x..y" shows
    // above.
    const char* refused[] = {"",    ".env", "-x", "_x",  "a b",  "a/b", "a;b", "caf\xc3\xa9",
                             "a$b", "a\nb", "..", "a'b", "a\\b", "a*",  "~x",  "a:b"};
    for (const char* name : refused) {
        EXPECT_EQ(remote_project_dir(name), std::nullopt) << name;
        EXPECT_EQ(remote_project_shell(name), std::nullopt) << name;
    }
    // The explicit length keeps the NUL inside the view; a plain literal would end at "a", which
    // is a valid name.
    EXPECT_EQ(remote_project_shell(std::string_view("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace vorn::core
