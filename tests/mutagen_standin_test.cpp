// The Mutagen stand-in prints what Mutagen 0.18.1 prints (the fixtures), so the code that
// reads its output is tested against the real layouts.

#include <gtest/gtest.h>

#include "standins.h"
#include "system_host.h"
#include "text.h"

namespace vorn::test {
namespace {

core::CommandOutput mutagen(const core::Args& args) {
    core::SystemHost host;
    auto r = host.run_output("mutagen", args, std::nullopt);
    EXPECT_TRUE(r.ok());
    return r ? *r : core::CommandOutput{};
}

// The listing without what the stand-in leaves out or makes up: identifiers and the
// scanned-contents lines of each endpoint.
std::string layout(const std::string& listing) {
    std::string out;
    for (const auto& line : core::lines(listing)) {
        if (line.starts_with("Identifier: sync_") || line.starts_with("\t\t") ||
            line == "\tSynchronizable contents:")
            continue;
        out += line + "\n";
    }
    return out;
}

TEST(MutagenStandin, PrintsTheRealLayouts) {
    Standins standins({"mutagen"});
    EXPECT_EQ(mutagen({"version"}).stdout_text, read_text(fixture("mutagen-version.txt")));
    EXPECT_EQ(mutagen({"sync", "list"}).stdout_text,
              read_text(fixture("mutagen-sync-list-empty.txt")));
    const auto missing = mutagen({"sync", "list", "nosuch"});
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.stdout_text, "");
    EXPECT_EQ(missing.stderr_text, read_text(fixture("mutagen-sync-list-none-stderr.txt")));

    ASSERT_TRUE(mutagen({"sync", "create", "--name", "vorn-code", "--mode", "two-way-resolved",
                         "--ignore=x", "/home/ana/Code", "vorn:~/Code"})
                    .success);
    const auto one = mutagen({"sync", "list", "vorn-code"});
    EXPECT_EQ(layout(one.stdout_text), layout(read_text(fixture("mutagen-sync-list-one.txt"))));
}

TEST(MutagenStandin, NamesNeedNotBeUnique) {
    Standins standins({"mutagen"});
    for (const char* alpha : {"/a", "/b"})
        ASSERT_TRUE(mutagen({"sync", "create", "--name", "dup", alpha, "x:y"}).success);
    const auto both = mutagen({"sync", "list", "dup"});
    EXPECT_NE(both.stdout_text.find("URL: /a"), std::string::npos);
    EXPECT_NE(both.stdout_text.find("URL: /b"), std::string::npos);
    EXPECT_TRUE(mutagen({"sync", "terminate", "dup"}).success);  // every session of the name
    EXPECT_FALSE(mutagen({"sync", "list", "dup"}).success);

    standins.set("mutagen-fail", "sync create");
    standins.set("mutagen-fail-stderr", "unable to connect to beta");
    const auto failed = mutagen({"sync", "create", "--name", "n", "/a", "x:y"});
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.stderr_text, "Error: unable to connect to beta\n");
    EXPECT_FALSE(mutagen({"sync", "list", "n"}).success);
    EXPECT_EQ(standins.calls_of("mutagen").size(), 7u);  // the failed one logged too
}

}  // namespace
}  // namespace vorn::test
