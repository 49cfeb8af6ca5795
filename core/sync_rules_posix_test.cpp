// Sync rules over POSIX paths: the old copies' folder and a folder written two ways.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "sync_rules.h"
#include "sync_rules_rig.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using namespace sync_test;

TEST(SyncRules, OldCopiesFolder) {
    EXPECT_EQ(old_copies_folder("/home/u/Code", 42), fs::path("/home/u/Code-vorn-old/42"));
    EXPECT_EQ(old_copies_folder("/home/u/Code/", 42), fs::path("/home/u/Code-vorn-old/42"));
    // A root has no parent and no name: the copies go inside it, never beside nothing.
    EXPECT_EQ(old_copies_folder("/", 7), fs::path("/Code-vorn-old/7"));
}

TEST(SyncRules, SameFolderWrittenDifferentlyIsUpToDate) {
    Rig r;
    const auto s = rules(true, {"a"});
    r.server_rules(s);
    r.applied(s);
    r.host.on("mutagen", list_code, ok_output(listing(r.dir / "." / "Code" / "")));
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.sink.text(), "  The sync session is up to date.\n");
}

}  // namespace
}  // namespace vorn::core
