// Installing Tailscale: what runs in which order, and what the user is told.
#include "tailscale_install.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "settings.h"
#include "system_host.h"

namespace vorn::core {
namespace {

using test::Call;
using test::failed_output;
using test::FakeHost;
using test::ok_output;

// The exact arguments command_exists passes to sh for this tool; the scripted answers below are
// keyed on them, so both must change together.
const Args kProbe = {"-c", "command -v tailscale"};
const std::string kFailed =
    std::string("installing Tailscale failed; install it from ") + settings::tailscale_download_url;

// A probe counts only when the call itself gave a result and the command succeeded. The cases
// cover success, exit code 127, a call that ends in an error, and a program with no scripted
// answer.
TEST(CommandExists, TrueOnlyForAProbeThatRanAndSucceeded) {
    FakeHost host;
    host.on("sh", {"-c", "command -v xclip"}, ok_output("/usr/bin/xclip\n"));
    host.on("sh", {"-c", "command -v wl-paste"}, failed_output("", 127));
    host.on("sh", {"-c", "command -v certutil"},
            [](const Call&) -> Result<CommandOutput> { return CoreError::os(EACCES); });
    EXPECT_TRUE(command_exists(host, "xclip"));
    EXPECT_FALSE(command_exists(host, "wl-paste"));
    EXPECT_FALSE(command_exists(host, "certutil"));
    EXPECT_FALSE(command_exists(host, "tailscale"));  // sh itself "not found"
}

// Off Linux the function returns before it probes, so even the call list stays empty. On Linux the
// probe has to run first.
TEST(InstallTailscale, NothingRunsOffLinuxOrWhenTailscaleIsThere) {
    for (Os os : {Os::MacOs, Os::Windows}) {
        FakeHost host;
        BufferSink sink;
        ASSERT_TRUE(install_tailscale(host, os, Elevation::Sudo, sink).ok());
        EXPECT_TRUE(host.calls().empty());
        EXPECT_EQ(sink.text(), "");
    }
    FakeHost host;
    host.on("sh", kProbe, ok_output("/usr/bin/tailscale\n"));
    BufferSink sink;
    ASSERT_TRUE(install_tailscale(host, Os::Linux, Elevation::Sudo, sink).ok());
    // The single call is the probe; finding the tool ends the work before anything is elevated or
    // written.
    EXPECT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(sink.text(), "");
}

// Under sudo, sign_in looks only at whether the program could be started. A `tailscale up` that
// ran and reported failure therefore still leaves the whole install a success.
TEST(InstallTailscale, InstallsUnderSudoThenSignsInEvenWhenUpFails) {
    FakeHost host;
    // Two answers for the same command are used in turn: missing before the install, present after
    // it.
    host.on("sh", kProbe, failed_output("", 127));
    host.on("sh", kProbe, ok_output("/usr/bin/tailscale\n"));
    host.on_status("sudo", true);
    host.on_status("sudo", false);  // tailscale up
    BufferSink sink;
    ASSERT_TRUE(install_tailscale(host, Os::Linux, Elevation::Sudo, sink).ok());
    EXPECT_EQ(sink.text(),
              "  Installing Tailscale from its official repository (asks for your password)\n"
              "  Sign in with the Tailscale account your server uses:\n");
    // Expected order: probe, elevated install script, second probe, sign-in.
    const auto& calls = host.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].program, "sudo");
    EXPECT_TRUE(calls[1].status_call);
    EXPECT_EQ(calls[1].args, (Args{"sh", "-c", tailscale_install_script()}));
    EXPECT_EQ(calls[2].args, kProbe);
    EXPECT_EQ(calls[3].args, (Args{"tailscale", "up"}));
    // A status call rather than a captured one, so that the terminal user sees the sign-in address
    // while the tool is still waiting.
    EXPECT_TRUE(calls[3].status_call);
}

// With false the script itself fails; with true it reports success but the second probe still
// finds no tool. Both must end in the same message.
TEST(InstallTailscale, AFailedOrEmptyInstallGivesTheDownloadAdviceAndNoSignIn) {
    for (bool install_ok : {false, true}) {
        FakeHost host;
        host.on("sh", kProbe, failed_output("", 127));  // also after the install
        host.on_status("sudo", install_ok);
        BufferSink sink;
        auto r = install_tailscale(host, Os::Linux, Elevation::Sudo, sink);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), kFailed);
        EXPECT_EQ(sink.text(),
                  "  Installing Tailscale from its official repository (asks for your password)\n");
        // The one sudo call is the install; a sign-in would have been the second.
        EXPECT_EQ(host.calls_of("sudo").size(), 1u);
    }
}

// The error comes back from the elevated install, so neither the second probe nor the sign-in is
// reached. ENOENT becomes a message naming the program, while another code such as EACCES keeps
// its own text.
TEST(InstallTailscale, AnElevationProgramThatCannotStartIsNamed) {
    struct Case {
        Result<bool> start;
        std::string text;
    };
    const Case cases[] = {{CoreError::os(ENOENT), "sudo: not found"},
                          {CoreError::os(EACCES), CoreError::os(EACCES).text()}};
    for (const auto& c : cases) {
        FakeHost host;
        host.on("sh", kProbe, failed_output("", 127));
        host.on_status("sudo", c.start);
        BufferSink sink;
        auto r = install_tailscale(host, Os::Linux, Elevation::Sudo, sink);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
    }
}

// Here the sign-in is captured and ends in a failure after its time-out, yet the install succeeds
// and the printed lines reach the sink: blank ones dropped, the tab trimmed, each indented by four
// spaces.
TEST(InstallTailscale, TheAppElevatesWithPkexecAndShowsTheSignInAddress) {
    FakeHost host;
    host.on("sh", kProbe, failed_output("", 127));
    host.on("sh", kProbe, ok_output("/usr/bin/tailscale\n"));
    host.on_status("pkexec", true);
    // Repeats the command held in the implementation's unnamed namespace, which a test cannot
    // refer to.
    const Args up = {"sh", "-c", "tailscale up --timeout=60s"};
    // What tailscale up prints while it waits, then its time-out.
    host.on("pkexec", up,
            failed_output("\nTo authenticate, visit:\n\n\thttps://login.example/a/1f2e\n\n"
                          "timeout waiting for Tailscale service to enter a Running state\n"));
    BufferSink sink;
    ASSERT_TRUE(install_tailscale(host, Os::Linux, Elevation::Pkexec, sink).ok());
    EXPECT_EQ(sink.text(),
              "  Installing Tailscale from its official repository (asks for your password)\n"
              "  Sign in with the Tailscale account your server uses:\n"
              "    To authenticate, visit:\n"
              "    https://login.example/a/1f2e\n"
              "    timeout waiting for Tailscale service to enter a Running state\n");
    // The install is a status call and the sign-in a captured one, both through the same elevation
    // program.
    const auto pkexec = host.calls_of("pkexec");
    ASSERT_EQ(pkexec.size(), 2u);
    EXPECT_TRUE(pkexec[0].status_call);
    EXPECT_EQ(pkexec[0].args, (Args{"sh", "-c", tailscale_install_script()}));
    EXPECT_FALSE(pkexec[1].status_call);
    EXPECT_TRUE(host.calls_of("sudo").empty());

    FakeHost none;  // no pkexec at all
    none.on("sh", kProbe, failed_output("", 127));
    none.on_status("pkexec", CoreError::os(ENOENT));
    auto r = install_tailscale(none, Os::Linux, Elevation::Pkexec, sink);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "pkexec: not found");
}

}  // namespace
}  // namespace vorn::core
