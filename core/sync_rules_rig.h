/*
 * Tests build a Rig, script the server's reply and the session listing, store applied rules where
 * the case needs them, then call run. Afterwards they compare the recorded mutagen calls, the
 * sink's text and the stored rules with what they expect.
 */
#pragma once
// The sync rules tests' machine: a code folder, the laptop's configuration, and a fake host
// whose server serves the rules and whose mutagen lists, creates and ends the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "sync_rules.h"
#include "temp_dir.h"

namespace vorn::core::sync_test {

namespace fs = std::filesystem;
using test::failed_output;
using test::FakeHost;
using test::ok_output;

inline const Args list_code = {"sync", "list", "vorn-code"};
inline const Args flush_code = {"sync", "flush", "vorn-code"};
inline const Args terminate_code = {"sync", "terminate", "vorn-code"};
inline const Args cat_rules = {"vorn", "cat .config/vorn/sync.json"};

// Holds a beta URL as well as the alpha one, so a parser that took the wrong endpoint would see
// "vorn:Code" as the laptop folder.
inline std::string listing(const fs::path& alpha) {
    return "--------------------------------------------------------------------------------\n"
           "Name: vorn-code\nIdentifier: sync_x\nAlpha:\n\tURL: " +
           alpha.string() +
           "\n\tConnected: Yes\nBeta:\n\tURL: vorn:Code\n\tConnected: Yes\nStatus: Watching for "
           "changes\n"
           "--------------------------------------------------------------------------------\n";
}

struct Rig {
    // Must stay the first member: config and code are built from it, and members are initialised
    // in declaration order.
    test::TempDir dir;
    fs::path config = dir / "config";
    fs::path code = dir / "Code";
    FakeHost host;
    BufferSink sink;

    // Scripted for every Rig because apply_sync_rules stops with the install advice when this call
    // fails.
    Rig() { host.on("mutagen", {"version"}, ok_output("0.18.1\n")); }
    void server_rules(const SyncSpec& s) {
        host.on("ssh", cat_rules, ok_output(save_sync_spec(s)));
    }
    // ASSERT_TRUE needs a function returning void, and a failure here leaves only this helper, not
    // the calling test.
    void applied(const SyncSpec& s) { ASSERT_TRUE(store_applied_sync_spec(config, s)); }
    void session_listed() { host.on("mutagen", list_code, ok_output(listing(code))); }
    void session_absent() {
        host.on("mutagen", list_code, failed_output("Error: unable to locate requested sessions"));
    }
    // Answers flush, terminate and create with success in tests that do not script them one by
    // one.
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
    // The expected command is spelled out literally, so a changed session name, mode or argument
    // order in the code fails the tests. Only the patterns come from effective_ignores, which has
    // its own test.
    Args create_args(const SyncSpec& s) const {
        Args a = {"sync", "create", "--name", "vorn-code", "--mode", "two-way-resolved"};
        for (const auto& p : effective_ignores(s)) a.push_back("--ignore=" + p);
        a.push_back(code.string());
        a.push_back("vorn:Code");
        return a;
    }
};

inline SyncSpec rules(bool enabled, std::vector<std::string> ignores,
                      std::vector<std::string> server_only = {},
                      std::vector<std::string> projects = {}) {
    return SyncSpec{1, enabled, std::move(ignores), std::move(server_only), std::move(projects)};
}

}  // namespace vorn::core::sync_test
