// Sync rules over POSIX paths: the old copies' folder and a folder written two ways.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "sync_rules.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;

const Args list_code = {"sync", "list", "vorn-code"};
const Args flush_code = {"sync", "flush", "vorn-code"};
const Args terminate_code = {"sync", "terminate", "vorn-code"};
const Args cat_rules = {"vorn", "cat .config/vorn/sync.json"};

std::string listing(const fs::path& alpha) {
    return "--------------------------------------------------------------------------------\n"
           "Name: vorn-code\nIdentifier: sync_x\nAlpha:\n\tURL: " +
           alpha.string() +
           "\n\tConnected: Yes\nBeta:\n\tURL: vorn:Code\n\tConnected: Yes\nStatus: Watching for "
           "changes\n"
           "--------------------------------------------------------------------------------\n";
}

struct Rig {
    test::TempDir dir;
    fs::path config = dir / "config";
    fs::path code = dir / "Code";
    FakeHost host;
    BufferSink sink;

    Rig() { host.on("mutagen", {"version"}, ok_output("0.18.1\n")); }
    void server_rules(const SyncSpec& s) {
        host.on("ssh", cat_rules, ok_output(save_sync_spec(s)));
    }
    void applied(const SyncSpec& s) { ASSERT_TRUE(store_applied_sync_spec(config, s)); }
    void session_listed() { host.on("mutagen", list_code, ok_output(listing(code))); }
    void session_absent() {
        host.on("mutagen", list_code, failed_output("Error: unable to locate requested sessions"));
    }
    void creates_ok() { host.on_any("mutagen", ok_output()); }
    Status run() { return apply_sync_rules(host, config, code, sink); }
    // The mutagen argument lists after `version`.
    std::vector<Args> mutagen_calls() const {
        std::vector<Args> out;
        for (const auto& c : host.calls_of("mutagen")) {
            if (c.args != Args{"version"}) out.push_back(c.args);
        }
        return out;
    }
    Args create_args(const SyncSpec& s) const {
        Args a = {"sync", "create", "--name", "vorn-code", "--mode", "two-way-resolved"};
        for (const auto& p : effective_ignores(s)) a.push_back("--ignore=" + p);
        a.push_back(code.string());
        a.push_back("vorn:Code");
        return a;
    }
};

SyncSpec rules(bool enabled, std::vector<std::string> ignores,
               std::vector<std::string> server_only = {}, std::vector<std::string> projects = {}) {
    return SyncSpec{1, enabled, std::move(ignores), std::move(server_only), std::move(projects)};
}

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
