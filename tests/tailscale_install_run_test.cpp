// Installing Tailscale through the sudo stand-in and the real sh. The install script itself
// runs for real as root in a mount namespace over overlays of /etc and /usr/share, with the
// network and package tools replaced by recorders.
#include "tailscale_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "mount_namespace.h"
#include "real_parts.h"
#include "settings.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using core::Os;
using core::SystemHost;

// The whole error text, shared by the tests in which the install fails.
const std::string kFailed =
    std::string("installing Tailscale failed; install it from ") + settings::tailscale_download_url;
const std::string kInstalling =
    "  Installing Tailscale from its official repository (asks for your password)\n";

// Runs install_tailscale in a forked child (so it can drop its terminal or enter a namespace)
// and returns the sink's text followed by "error: <text>" when it failed.
std::string install_in_child(const fs::path& out,
                             const std::function<int(const std::function<int()>&)>& launch) {
    // The body runs in another process, whose memory the parent cannot see, so the result travels
    // through the file `out`.
    const int status = launch([&] {
        SystemHost host;
        core::BufferSink sink;
        auto r = core::install_tailscale(host, Os::Linux, core::Elevation::Sudo, sink);
        write_text(out, sink.text() + (r.ok() ? "" : "error: " + r.error().text()));
        // Returns 0 even when the install failed: that failure is in the text, and another status
        // means the launch itself went wrong.
        return 0;
    });
    EXPECT_EQ(status, 0);
    // "no result" means the body never got as far as writing, for example because no namespace
    // could be made.
    return fs::exists(out) ? read_text(out) : "no result";
}

// Runs the body in a child and returns its exit code, or -1 when a signal ended it, which no real
// exit code can equal.
int forked(const std::function<int()>& body, bool drop_terminal) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so nothing below it can open /dev/tty to ask
        // for a password. The call works because a freshly forked child does not lead a process
        // group.
        if (drop_terminal) ::setsid();
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TailscaleInstall, WithoutATerminalForThePasswordTheInstallFailsWithAdvice) {
    Standins s({"sudo"});
    s.set("sudo-mode", "ask");
    TempDir t;
    const std::string text =
        install_in_child(t / "out", [](const auto& body) { return forked(body, true); });
    EXPECT_EQ(text, kInstalling + "error: " + kFailed);
    // Only the install was tried: no sign-in without Tailscale.
    ASSERT_EQ(s.calls_of("sudo").size(), 1u);
    // The install goes to sudo as a shell script; a sign-in would have been a second call starting
    // with "tailscale".
    EXPECT_EQ(s.calls_of("sudo")[0].args.at(0), "sh");
}

// Both modes must give the same advice and stop after one sudo call. Nothing here needs a lost
// terminal or a namespace, so the install runs in the test's own process.
TEST(TailscaleInstall, ACancelledPromptOrAnInstallThatLeavesNoTailscaleFails) {
    for (const char* mode : {"cancel", "record"}) {
        Standins s({"sudo"});
        s.set("sudo-mode", mode);
        SystemHost host;
        core::BufferSink sink;
        auto r = core::install_tailscale(host, Os::Linux, core::Elevation::Sudo, sink);
        ASSERT_FALSE(r.ok()) << mode;
        EXPECT_EQ(r.error().text(), kFailed) << mode;
        EXPECT_EQ(sink.text(), kInstalling) << mode;
        EXPECT_EQ(s.calls_of("sudo").size(), 1u) << mode;
    }
}

TEST(TailscaleInstall, AnInstalledTailscaleIsLeftAlone) {
    Standins s({"sudo", "tailscale"});
    SystemHost host;
    core::BufferSink sink;
    ASSERT_TRUE(core::install_tailscale(host, Os::Linux, core::Elevation::Sudo, sink).ok());
    EXPECT_EQ(sink.text(), "");
    // Not even the tailscale tool is run, so its presence is noticed without calling it.
    EXPECT_TRUE(s.calls().empty());
}

TEST(TailscaleInstall, AddsTheSignedRepositoryInstallsAndSignsIn) {
    VORN_REQUIRE_PART(::geteuid() == 0 ? "" : "needs root for a mount namespace");
    // The derivative has a codename of its own, wilma, for which the repository is not expected to
    // be used: the ubuntu in ID_LIKE and the UBUNTU_CODENAME must win, giving "ubuntu noble".
    const struct {
        const char* name;
        const char* os_release;
        const char* repository;
    } cases[] = {
        {"debian", "ID=debian\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n", "debian bookworm"},
        {"ubuntu derivative",
         "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\nVERSION_CODENAME=wilma\nUBUNTU_CODENAME=noble\n",
         "ubuntu noble"},
    };
    for (const auto& c : cases) {
        Standins s({"sudo"});
        s.set("ts-up-exit", "1");  // a failed sign-in is reported later, by the tailnet lookup
        const fs::path tailscale = source_dir() / "tests/standins/tailscale";
        s.add_script("apt-get",
                     "#!/bin/sh\necho \"apt-get $*\" >> \"$VORN_STANDIN_STATE/ran\"\n"
                     "if [ \"$1 $2 $3\" = 'install -y tailscale' ]; then ln -s '" +
                         tailscale.string() + "' '" + s.bin().string() + "/tailscale'; fi\n");
        // Walks the arguments and writes "key" to the path after -o, so the script finds a
        // downloaded file to work on.
        s.add_script("curl",
                     "#!/bin/sh\necho \"curl $*\" >> \"$VORN_STANDIN_STATE/ran\"\n"
                     "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && echo key > \"$2\"; shift; done\n");
        s.add_script("systemctl",
                     "#!/bin/sh\necho \"systemctl $*\" >> \"$VORN_STANDIN_STATE/ran\"\n");
        TempDir t;
        // Writes below these two folders land in the layers: `upper(0)` holds those for /etc and
        // `upper(1)` those for /usr/share.
        OverlaidFolders overlay(t / "layers", {"/etc", "/usr/share"});
        const std::string text = install_in_child(t / "out", [&](const auto& body) {
            return overlay.run([&] {
                // On many systems this is a symlink into /usr/lib, which is not overlaid; writing
                // without removing it first would change the machine's own file.
                fs::remove("/etc/os-release");
                write_text("/etc/os-release", c.os_release);
                return body();
            });
        });
        ASSERT_NE(text, "no result") << "cannot make a mount namespace";
        EXPECT_EQ(text, kInstalling + "  Sign in with the Tailscale account your server uses:\n")
            << c.name;

        // Splits at the space: "debian bookworm" gives the distro "debian", 6 characters, and the
        // codename from position 7, "bookworm".
        const std::string distro =
            std::string(c.repository).substr(0, std::string(c.repository).find(' '));
        const std::string codename = std::string(c.repository).substr(distro.size() + 1);
        const std::string base = "https://pkgs.tailscale.com/stable/" + distro + "/";
        EXPECT_EQ(read_text(overlay.upper(0) / "apt/sources.list.d/tailscale.list"),
                  "deb [signed-by=/usr/share/keyrings/tailscale-archive-keyring.gpg] "
                  "https://pkgs.tailscale.com/stable/" +
                      distro + " " + codename + " main\n")
            << c.name;
        const fs::path keyring = overlay.upper(1) / "keyrings/tailscale-archive-keyring.gpg";
        EXPECT_EQ(read_text(keyring), "key\n");
        // apt checks signatures as an unprivileged user, so the keyring must be readable by
        // everyone.
        EXPECT_EQ(fs::status(keyring).permissions(), fs::perms(0644));
        // The order matters: the key is fetched before the package lists are read, and the daemon
        // is started before the sign-in. The key is downloaded under a .part name, while the check
        // above finds it under the final one.
        EXPECT_EQ(read_text(s.state() / "ran"),
                  "curl -fsSL " + base + codename +
                      ".noarmor.gpg -o /usr/share/keyrings/tailscale-archive-keyring.gpg.part\n"
                      "apt-get update\n"
                      "apt-get install -y tailscale\n"
                      "systemctl enable --now tailscaled\n")
            << c.name;
        const auto sudo = s.calls_of("sudo");
        // The first call is the install script, the second the sign-in. That sign-in exits with 1
        // here, yet the text compared above has no error line.
        ASSERT_EQ(sudo.size(), 2u);
        EXPECT_EQ(sudo[1].args, (std::vector<std::string>{"tailscale", "up"}));
        EXPECT_EQ(s.calls_of("tailscale").size(), 1u);
    }
}

}  // namespace
}  // namespace vorn::test
