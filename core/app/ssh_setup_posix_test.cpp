/*
 * Tests the SSH step with a scripted host and with services that record what they are asked. The
 * tests follow the order of the step: find the server, probe the login, then read the key and
 * upload it. They check that a step which ends early leaves the later ones untouched.
 */
#include "ssh_setup.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "temp_dir.h"

namespace vorn::core {
namespace {

using test::FakeHost;

// These must match the login check's arguments exactly for the scripted answers to apply.
// BatchMode keeps ssh from asking for a password nobody is there to type, and accept-new takes an
// unknown server's key but still refuses a changed one.
const Args probe = {"-o",
                    "BatchMode=yes",
                    "-o",
                    "ConnectTimeout=10",
                    "-o",
                    "StrictHostKeyChecking=accept-new",
                    "dev@100.88.14.9",
                    "true"};

// Members are built in the order they stand, so the home folder exists before HOME is set to it.
// The services capture `this`, so a Wizard must stay where it was made and not be copied or moved.
struct Wizard {
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().c_str()};
    FakeHost host;
    std::vector<std::string> found;  // names asked of the tailnet
    struct Upload {
        fs::path config_dir;
        std::uint64_t id;
        std::string key;
    };
    std::vector<Upload> uploads;
    // The upload service answers with this; a test that wants a failure replaces it before the
    // call.
    Result<std::string> upload_reply = std::string("pending");
    SshSetupServices services{
        [this](HostSystem&, Os, const std::string& name) -> Result<std::string> {
            // The name is recorded before the failure, so a lookup that fails is seen too.
            found.push_back(name);
            if (name == "gone")
                return CoreError::message("no machine called 'gone' on your tailnet");
            return std::string("100.88.14.9");
        },
        [this](HostSystem&, Os, const fs::path& dir, std::uint64_t id,
               std::string_view key) -> Result<std::string> {
            // The key comes as a view, so it is copied to outlast the call.
            uploads.push_back({dir, id, std::string(key)});
            return upload_reply;
        }};

    // With both halves of the pair on disk, a test needs no scripted answer for ssh-keygen.
    void with_key_pair() {
        fs::create_directories(home / ".ssh");
        test::write_text(home / ".ssh" / "id_ed25519", "private\n");
        test::write_text(home / ".ssh" / "id_ed25519.pub", "ssh-ed25519 AAAAkey vorn-laptop\n");
    }
};

TEST(SshSetup, ReadyWithoutTouchingKeyOrService) {
    Wizard s;
    s.host.on("ssh", probe, test::ok_output());
    auto r = setup_ssh(s.host, Os::Linux, 7, "vorn", s.services);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "ready");
    EXPECT_EQ(s.found, std::vector<std::string>{"vorn"});
    EXPECT_TRUE(s.uploads.empty());
    EXPECT_TRUE(s.host.calls_of("ssh-keygen").empty());
    // A login that works must not even create the folder.
    EXPECT_FALSE(fs::exists(s.home / ".ssh"));
}

TEST(SshSetup, RefusedLoginUploadsTheKey) {
    Wizard s;
    s.with_key_pair();
    s.host.on("ssh", probe,
              test::failed_output("dev@100.88.14.9: Permission denied (publickey).", 255));
    auto r = setup_ssh(s.host, Os::Linux, 42, "vorn", s.services);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "pending");
    ASSERT_EQ(s.uploads.size(), 1u);
    EXPECT_EQ(s.uploads[0].config_dir, s.home / ".config" / "vorn");
    EXPECT_EQ(s.uploads[0].id, 42u);
    // The key is sent without the line end it has in the file.
    EXPECT_EQ(s.uploads[0].key, "ssh-ed25519 AAAAkey vorn-laptop");
}

TEST(SshSetup, Failures) {
    {
        Wizard s;
        auto r = setup_ssh(s.host, Os::Linux, 1, "gone", s.services);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "no machine called 'gone' on your tailnet");
        auto ready = setup_ssh_ready(s.host, Os::Linux, "gone", s.services);
        ASSERT_FALSE(ready);
        EXPECT_EQ(ready.error().text(), "no machine called 'gone' on your tailnet");
        // The name lookup failed in both calls, so ssh was never started.
        EXPECT_TRUE(s.host.calls().empty());
    }
    {
        Wizard s;
        s.with_key_pair();
        s.host.on("ssh", probe, test::failed_output("", 255));
        s.upload_reply = CoreError::message("signed out; sign in again");
        auto r = setup_ssh(s.host, Os::Linux, 1, "vorn", s.services);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "signed out; sign in again");
    }
    {
        Wizard s;
        // Declared after the Wizard, this overrides the HOME that the Wizard has set.
        test::ScopedEnv no_home("HOME", nullptr);
        auto r = setup_ssh(s.host, Os::Linux, 1, "vorn", s.services);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "the home directory is not set");
    }
}

TEST(SshSetup, ReadyFollowsTheProbe) {
    Wizard s;
    // Two answers for the same arguments are used in turn: the first probe is refused, the second
    // let in.
    s.host.on("ssh", probe, test::failed_output("", 255));
    s.host.on("ssh", probe, test::ok_output());
    auto first = setup_ssh_ready(s.host, Os::Linux, "vorn", s.services);
    auto second = setup_ssh_ready(s.host, Os::Linux, "vorn", s.services);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(*first);
    EXPECT_TRUE(*second);
    // The probe gives ssh no input.
    for (const auto& c : s.host.calls()) EXPECT_FALSE(c.input);
}

}  // namespace
}  // namespace vorn::core
