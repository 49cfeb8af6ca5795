// The Linux trust and DNS script run for real, as root, through the sudo stand-in, inside a
// mount namespace whose /etc and /usr/local/share are overlays of this test: the anchor file
// and the resolver drop-in are checked where they landed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <resolv.h>
#include <unistd.h>

#include "elevation.h"
#include "fake_host.h"
#include "mount_namespace.h"
#include "real_parts.h"
#include "resolver_files.h"
#include "settings.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"
#include "test_certs.h"
#include "trust_dns.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// Tools that would need systemd, another distribution or the network, recorded instead;
// the refresh tools also record whether the anchor was in place when they ran. (The real
// update-ca-certificates works on the overlay too, but takes tens of seconds.)
void add_recorders(const Standins& s) {
    for (const char* tool : {"systemctl", "apt-get", "trust"}) {
        s.add_script(tool, std::string("#!/bin/sh\necho \"") + tool +
                               " $*\" >> \"$VORN_STANDIN_STATE/ran\"\n");
    }
    const struct {
        const char* tool;
        const char* anchor;
    } refreshers[] = {
        {"update-ca-certificates", "/usr/local/share/ca-certificates/vorn-environment-ca.crt"},
        {"update-ca-trust", "/etc/pki/ca-trust/source/anchors/vorn-environment-ca.pem"}};
    for (const auto& r : refreshers) {
        s.add_script(r.tool, std::string("#!/bin/sh\n[ -f ") + r.anchor +
                                 " ] && seen=' (anchor in place)'\necho \"" + r.tool +
                                 "$seen\" >> \"$VORN_STANDIN_STATE/ran\"\n");
    }
}

// The script as the connect flow builds it on a machine where systemd-resolved runs and
// some clipboard tools are missing.
std::string linux_script(const fs::path& ca) {
    TempDir root;
    fs::create_directories(root / "run/systemd/resolve");
    fs::create_directories(root / "etc");
    write_text(root / "etc/resolv.conf", "nameserver 127.0.0.53\n");
    FakeHost builder;
    builder.set_root(root.path().string());
    builder.on("sh", {"-c", "command -v certutil"}, ok_output("/usr/bin/certutil\n"));
    core::BufferSink sink;
    auto script =
        core::build_trust_and_dns_script(builder, core::Os::Linux, ca, "100.64.0.7", false, sink);
    EXPECT_TRUE(script.ok());
    return script.ok() ? *script : "false";
}

struct ElevatedRun {
    TempDir t;
    Standins s{{"sudo"}};
    fs::path ca;
    OverlaidFolders overlay{t / "layers", {"/etc", "/usr/local/share"}};
    fs::path etc() const { return overlay.upper(0); }
    fs::path local_share() const { return overlay.upper(1); }

    ElevatedRun() {
        add_recorders(s);
        // A folder name with a quote: the script's quoting is tested by the real shell.
        fs::create_directories(t / "it's here");
        ca = make_test_cert(t / "it's here", "ca");
    }

    // Prepares the namespace's folders, then runs the script elevated; 0 when it succeeded.
    int run(const std::function<void()>& prepare) {
        const std::string script = linux_script(ca);
        return overlay.run([&] {
            prepare();
            core::SystemHost host;
            auto ok = core::run_elevated(core::Elevation::Sudo, host, script);
            return ok.ok() && *ok ? 0 : 1;
        });
    }
    std::string ran() const {
        return fs::exists(s.state() / "ran") ? read_text(s.state() / "ran") : "";
    }
};

std::string why_no_namespace() {
    return ::geteuid() == 0 ? "" : "needs root for a mount namespace";
}

TEST(TrustDnsRun, DebianAnchorIsInstalledThenRefreshedAndTheSuffixRouted) {
    VORN_REQUIRE_PART(why_no_namespace());
    ElevatedRun r;
    const int status = r.run([] {});
    ASSERT_NE(status, kNoNamespace) << "cannot make a mount namespace";
    ASSERT_EQ(status, 0);

    const fs::path anchor = r.local_share() / "ca-certificates/vorn-environment-ca.crt";
    EXPECT_EQ(read_text(anchor), read_text(r.ca));
    EXPECT_EQ(fs::status(anchor).permissions(), fs::perms(0644));
    EXPECT_EQ(read_text(r.etc() / "systemd/resolved.conf.d/vorn.conf"),
              std::string("[Resolve]\nDNS=100.64.0.7\nDomains=~") + settings::dns_suffix + "\n");
    EXPECT_EQ(r.ran(),
              "apt-get update -qq\n"
              "apt-get install -y -qq wl-clipboard xclip libnss3-tools\n"
              "update-ca-certificates (anchor in place)\n"
              "systemctl restart systemd-resolved\n");
    // The machine's own folders saw none of it.
    EXPECT_FALSE(fs::exists("/usr/local/share/ca-certificates/vorn-environment-ca.crt"));
    EXPECT_FALSE(fs::exists("/etc/systemd/resolved.conf.d/vorn.conf"));
}

TEST(TrustDnsRun, OtherDistributionsUseTheirAnchorFolderOrTheTrustTool) {
    VORN_REQUIRE_PART(why_no_namespace());
    {
        ElevatedRun r;
        const int status = r.run([] {
            fs::remove_all("/usr/local/share/ca-certificates");
            fs::create_directories("/etc/pki/ca-trust/source/anchors");
        });
        ASSERT_NE(status, kNoNamespace) << "cannot make a mount namespace";
        ASSERT_EQ(status, 0);
        EXPECT_EQ(read_text(r.etc() / "pki/ca-trust/source/anchors/vorn-environment-ca.pem"),
                  read_text(r.ca));
        EXPECT_NE(r.ran().find("update-ca-trust (anchor in place)\n"), std::string::npos)
            << r.ran();
    }
    {
        ElevatedRun r;
        const int status = r.run([] { fs::remove_all("/usr/local/share/ca-certificates"); });
        ASSERT_EQ(status, 0);
        EXPECT_NE(r.ran().find("trust anchor --store " + r.ca.string() + "\n"), std::string::npos)
            << r.ran();
        EXPECT_TRUE(fs::exists(r.etc() / "systemd/resolved.conf.d/vorn.conf"));
    }
}

TEST(TrustDnsRun, AFailingRefreshStopsTheScriptBeforeTheDnsRoute) {
    VORN_REQUIRE_PART(why_no_namespace());
    ElevatedRun r;
    r.s.add_script("update-ca-trust", "#!/bin/sh\nexit 1\n");
    const int status = r.run([] {
        fs::remove_all("/usr/local/share/ca-certificates");
        fs::create_directories("/etc/pki/ca-trust/source/anchors");
    });
    ASSERT_EQ(status, 1);
    EXPECT_FALSE(fs::exists(r.etc() / "systemd/resolved.conf.d/vorn.conf"));
}

// The macOS resolver part is POSIX shell too: run it here against an overlaid /etc.
TEST(TrustDnsRun, MacResolverKeepsTheUsersOwnFileAcrossConnectsAndUndoRestoresIt) {
    VORN_REQUIRE_PART(why_no_namespace());
    TempDir t;
    Standins s({"sudo"});
    OverlaidFolders overlay(t / "layers", {"/etc"});
    FakeHost builder;
    core::BufferSink sink;
    auto first = core::build_trust_and_dns_script(builder, core::Os::MacOs, "/unused", "100.64.0.7",
                                                  true, sink);
    auto second = core::build_trust_and_dns_script(builder, core::Os::MacOs, "/unused",
                                                   "100.64.0.9", true, sink);
    ASSERT_TRUE(first.ok() && second.ok());
    const std::string file = core::macos_resolver_file();
    const std::string own = "nameserver 192.168.1.53\n";
    const fs::path out = t / "seen";
    const int status = overlay.run([&] {
        fs::create_directories("/etc/resolver");
        write_text(file, own);
        core::SystemHost host;
        std::string seen;
        for (const std::string* script : {&*first, &*second}) {
            auto ok = core::run_elevated(core::Elevation::Sudo, host, *script);
            if (!ok.ok() || !*ok) return 1;
            seen += read_text(file) + "|" + read_text(core::macos_resolver_backup()) + "|";
        }
        auto undone = core::run_elevated(core::Elevation::Sudo, host,
                                         core::build_dns_undo_script(core::Os::MacOs));
        if (!undone.ok() || !*undone) return 1;
        seen += read_text(file) + "|" +
                (fs::exists(core::macos_resolver_backup()) ? "backup left" : "no backup");
        // Without a backup the undo deletes the file.
        undone = core::run_elevated(core::Elevation::Sudo, host, *first);
        fs::remove(core::macos_resolver_backup());
        undone = core::run_elevated(core::Elevation::Sudo, host,
                                    core::build_dns_undo_script(core::Os::MacOs));
        seen += fs::exists(file) ? "|file left" : "|file gone";
        write_text(out, seen);
        return 0;
    });
    ASSERT_NE(status, kNoNamespace) << "cannot make a mount namespace";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_text(out), "# vorn\nnameserver 100.64.0.7\n|" + own +
                                  "|# vorn\nnameserver 100.64.0.9\n|" + own + "|" + own +
                                  "|no backup|file gone");
}

// The laptop's reading of resolv.conf and nsswitch.conf is checked against the machine's own
// C library: each pair of files goes into an overlaid /etc, the resolver is loaded from it
// and asked for its name servers, and getent shows whether a lookup loads the resolve service.
TEST(TrustDnsRun, TheCLibraryReadsTheResolverFilesAsTheLaptopsCheckDoes) {
    VORN_REQUIRE_PART(why_no_namespace());
    TempDir t;
    OverlaidFolders overlay(t / "layers", {"/etc"});
    constexpr int kAnswer = 10;  // + 1 for the stub among the servers, + 2 for resolve loaded
    for (const ResolverFiles& c : kResolverFiles) {
        if (!c.resolv) continue;  // without the file the laptop assumes yes; the library, no
        const int status = overlay.run([&] {
            fs::remove("/etc/nsswitch.conf");
            if (c.nsswitch) write_text("/etc/nsswitch.conf", std::string(*c.nsswitch));
            write_text("/etc/resolv.conf", std::string(*c.resolv));
            if (::res_init() != 0) return 1;
            bool stub = false;
            for (int i = 0; i < _res.nscount; ++i) {
                const sockaddr_in& a = _res.nsaddr_list[i];
                stub |= a.sin_family == AF_INET && a.sin_addr.s_addr == htonl(0x7f000035);
            }
            // The lookup may reach the dns service: nothing answers on the loopback.
            write_text("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
            core::SystemHost host;
            auto looked = host.run_output(
                "env", {"LD_DEBUG=libs", "getent", "hosts", "vorn-probe.invalid"}, std::nullopt);
            if (!looked.ok() || looked->exit_code == 127) return 2;
            const bool resolve =
                looked->stderr_text.find("libnss_resolve.so.2") != std::string::npos;
            return kAnswer + (stub ? 1 : 0) + (resolve ? 2 : 0);
        });
        ASSERT_NE(status, kNoNamespace) << "cannot make a mount namespace";
        ASSERT_GE(status, kAnswer) << c.name;
        EXPECT_EQ(status > kAnswer, c.through_resolved) << c.name << ": " << status - kAnswer;
    }
}

}  // namespace
}  // namespace vorn::test
