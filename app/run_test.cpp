/*
 * Table-driven checks of two start-up helpers, each given literal input, so neither the process's
 * own PATH nor a running shell is involved.
 */
#include "run.h"

#include <gtest/gtest.h>

#include "main_window.h"

namespace vorn::test {

TEST(TidyPath, DropsEmptyEntriesAndKeepsOrder) {
    struct Case {
        const char* value;
        core::Os os;
        const char* expected;
    };
    // The system travels with each case, so the Windows separator and quoting are checked
    // whichever system runs the test: a semicolon inside quotes does not split its entry. The
    // repeated /b shows that only empty entries go, not duplicates.
    const Case cases[] = {
        {"/usr/bin::/bin:", core::Os::Linux, "/usr/bin:/bin"},
        {":/a", core::Os::Linux, "/a"},
        {"", core::Os::Linux, ""},
        {":::", core::Os::Linux, ""},
        {"/b:/a:/b", core::Os::Linux, "/b:/a:/b"},
        {"C:\\a;;\"C:\\x;y\";", core::Os::Windows, "C:\\a;\"C:\\x;y\""},
    };
    for (const Case& c : cases) {
        auto got = app::tidy_path_list(c.value, c.os);
        // Asserted before the dereference below, which would be undefined on an empty optional.
        ASSERT_TRUE(got.has_value()) << c.value;
        EXPECT_EQ(*got, c.expected) << c.value;
    }
}

TEST(HiddenFlag, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    const Case cases[] = {
        {{"/opt/vorn-laptop-app", "--hidden"}, true},
        {{"/opt/vorn-laptop-app", "x", "--hidden"}, true},
        {{"--hidden"}, true},  // the program path is compared too
        {{"/opt/vorn-laptop-app"}, false},
        {{"/opt/vorn-laptop-app", "--hidden=1"}, false},
        {{"/opt/vorn-laptop-app", "--Hidden"}, false},
        {{"/opt/vorn-laptop-app", " --hidden"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::has_hidden_flag(c.args), c.hidden) << c.args.back();
}

}  // namespace vorn::test
