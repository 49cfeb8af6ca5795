// The connect step's checks of the laptop before its scripts: whether names go through
// systemd-resolved, and which Linux tools the script installs (the scripts themselves, checked
// by the real sh, are in trust_dns_posix_test.cpp).
#include "trust_dns.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "resolver_files.h"
#include "temp_dir.h"
#include "trust_dns_machine.h"

namespace vorn::core {
namespace {

using test::failed_output;
using test::FakeHost;
using test::ok_output;
using test::TempDir;
using test::write_text;
using namespace trust_test;

// A file that a row does not give is not created, so a missing resolv.conf or nsswitch.conf is a
// case of its own and not the same as an empty one.
TEST(UsesSystemdResolved, ReadsResolvConfAndTheHostsLineAsTheCLibraryDoes) {
    for (const auto& c : test::kResolverFiles) {
        TempDir root;
        FakeHost host;
        // Points the host's file reads at the temporary folder, so the build machine's own /etc
        // does not decide the result.
        host.set_root(root.path().string());
        std::filesystem::create_directories(root / "etc");
        if (c.resolv) write_text(root / "etc/resolv.conf", std::string(*c.resolv));
        if (c.nsswitch) write_text(root / "etc/nsswitch.conf", std::string(*c.nsswitch));
        EXPECT_EQ(uses_systemd_resolved(host), c.through_resolved) << c.name;
    }
}

TEST(LinuxTools, PackagesOnlyWhenAToolIsMissingAndClipboardWarningOnlyWithoutBoth) {
    Machine all(true, true);
    EXPECT_FALSE(install_linux_tools(all.host, Os::Linux).has_value());
    EXPECT_FALSE(install_linux_tools(all.host, Os::MacOs).has_value());

    // With xclip as the only tool there, the packages are still wanted for the others, yet the
    // clipboard warning stays quiet because either clipboard tool is enough.
    FakeHost only_xclip;
    only_xclip.on("sh", {"-c", "command -v xclip"}, ok_output("/usr/bin/xclip\n"));
    EXPECT_EQ(install_linux_tools(only_xclip, Os::Linux).value_or(""), kLinuxPackages);
    BufferSink quiet;
    ASSERT_TRUE(warn_missing_clipboard_tools(only_xclip, Os::Linux, quiet).ok());
    EXPECT_EQ(quiet.text(), "");

    // The same host without tools serves both calls, so the silence on Windows comes from the
    // system asked about and not from a tool being found.
    FakeHost none;
    BufferSink sink;
    ASSERT_TRUE(warn_missing_clipboard_tools(none, Os::Linux, sink).ok());
    EXPECT_EQ(sink.text(),
              "  Sending clipboard screenshots needs wl-clipboard or xclip, which could not be "
              "installed; install one "
              "with your package manager.\n");
    BufferSink elsewhere;
    ASSERT_TRUE(warn_missing_clipboard_tools(none, Os::Windows, elsewhere).ok());
    EXPECT_EQ(elsewhere.text(), "");
}

}  // namespace
}  // namespace vorn::core
