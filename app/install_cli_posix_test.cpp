// The command install on Linux: the link in ~/.local/bin and a user's own file there.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "folders.h"
#include "install_cli.h"
#include "path_text.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {

namespace {

using app::CliInstall;
using core::Os;

// The mask keeps the set-id and sticky bits beside the nine permission bits, so a stray special
// bit also fails the comparison. status follows links and reports the target's mode.
unsigned mode_of(const std::filesystem::path& p) {
    std::error_code ec;
    auto perms = std::filesystem::status(p, ec).permissions();
    EXPECT_FALSE(ec) << ec.message();
    return static_cast<unsigned>(perms) & 07777;
}

}  // namespace

TEST(InstallCliLinux, TheCommandRunsThroughTheLinkInLocalBin) {
    TempDir dir;
    const auto home = dir / "home";
    const auto sidecar = dir / "app/vorn-cli";
    // The sidecar is a working shell script, so the installed copy can be run below; that succeeds
    // only if the copy is executable and the link leads to it.
    write_text(sidecar, "#!/bin/sh\necho \"vorn 9.9.9 (laptop)\"\n");
    FakeHost host;
    auto r = app::install_cli(host, home, sidecar, Os::Linux);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->kind, CliInstall::Installed);
    const auto link = home / ".local/bin/vorn";
    EXPECT_EQ(std::filesystem::read_symlink(link), core::bin_dir(home) / "vorn");
    EXPECT_EQ(mode_of(core::bin_dir(home) / "vorn"), 0755u);
    core::SystemHost real;
    auto run = real.run_output(link.string(), {"--version"}, std::nullopt);
    ASSERT_TRUE(run && run->success);
    EXPECT_EQ(run->stdout_text, "vorn 9.9.9 (laptop)\n");

    // The bytes now match and the link already points at the command, so the second install
    // neither copies nor links.
    auto again = app::install_cli(host, home, sidecar, Os::Linux);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->kind, CliInstall::AlreadyCurrent);
    // This covers both installs: off Windows the command is made reachable by the link alone,
    // without running a program.
    EXPECT_TRUE(host.calls().empty());
}

TEST(InstallCliLinux, AUsersOwnFileInLocalBinStays) {
    TempDir dir;
    const auto home = dir / "home";
    const auto sidecar = dir / "vorn-cli";
    write_text(sidecar, "cli");
    write_text(home / ".local/bin/vorn", "mine");
    FakeHost host;
    auto r = app::install_cli(host, home, sidecar, Os::Linux);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "could not add " + core::bin_dir(home).string() +
                                    " to your PATH: " + (home / ".local/bin/vorn").string() +
                                    " is already there and is not vorn's");
    EXPECT_EQ(read_text(home / ".local/bin/vorn"), "mine");
    // Copying comes before linking, so the command is installed even though the call reports a
    // failure.
    EXPECT_EQ(read_text(core::bin_dir(home) / "vorn"), "cli");
}

}  // namespace vorn::test
