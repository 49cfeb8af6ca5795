// The Linux trust and DNS script run for real, as root, through the sudo stand-in, inside a
// mount namespace whose /etc and /usr/local/share are overlays of this test: the anchor file,
// the refreshed trust store and the resolver drop-in are checked where they landed.
#include <gtest/gtest.h>
#include <unistd.h>

#include "elevation.h"
#include "fake_host.h"
#include "mount_namespace.h"
#include "settings.h"
#include "standins.h"
#include "system_host.h"
#include "temp_dir.h"
#include "test_certs.h"
#include "trust_dns.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// Tools that would need systemd, another distribution or the network, recorded instead.
void add_recorders(const Standins& s) {
    for (const char* tool : {"systemctl", "apt-get", "update-ca-trust", "trust"}) {
        s.add_script(tool, std::string("#!/bin/sh\necho \"") + tool +
                               " $*\" >> \"$VORN_STANDIN_STATE/ran\"\n");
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

void skip_unless_root() {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
}

TEST(TrustDnsRun, DebianAnchorIsInstalledTheStoreRefreshedAndTheSuffixRouted) {
    skip_unless_root();
    ElevatedRun r;
    const int status = r.run([] {
        // The Java keystore hook of update-ca-certificates is slow and needs nothing here.
        std::error_code ec;
        fs::remove("/etc/ca-certificates/update.d/jks-keystore", ec);
    });
    ASSERT_NE(status, kNoNamespace) << "cannot make a mount namespace";
    ASSERT_EQ(status, 0);

    const fs::path anchor = r.local_share() / "ca-certificates/vorn-environment-ca.crt";
    EXPECT_EQ(read_text(anchor), read_text(r.ca));
    EXPECT_EQ(fs::status(anchor).permissions(), fs::perms(0644));
    // The real update-ca-certificates put it into the bundle.
    const std::string pem = read_text(r.ca);
    EXPECT_NE(
        read_text(r.etc() / "ssl/certs/ca-certificates.crt").find(pem.substr(0, pem.size() - 1)),
        std::string::npos);
    EXPECT_EQ(read_text(r.etc() / "systemd/resolved.conf.d/vorn.conf"),
              std::string("[Resolve]\nDNS=100.64.0.7\nDomains=~") + settings::dns_suffix + "\n");
    EXPECT_EQ(r.ran(),
              "apt-get update -qq\n"
              "apt-get install -y -qq wl-clipboard xclip libnss3-tools\n"
              "systemctl restart systemd-resolved\n");
    // The machine's own folders saw none of it.
    EXPECT_FALSE(fs::exists("/usr/local/share/ca-certificates/vorn-environment-ca.crt"));
    EXPECT_FALSE(fs::exists("/etc/systemd/resolved.conf.d/vorn.conf"));
}

TEST(TrustDnsRun, OtherDistributionsUseTheirAnchorFolderOrTheTrustTool) {
    skip_unless_root();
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
        EXPECT_NE(r.ran().find("update-ca-trust \n"), std::string::npos) << r.ran();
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
    skip_unless_root();
    ElevatedRun r;
    r.s.add_script("update-ca-trust", "#!/bin/sh\nexit 1\n");
    const int status = r.run([] {
        fs::remove_all("/usr/local/share/ca-certificates");
        fs::create_directories("/etc/pki/ca-trust/source/anchors");
    });
    ASSERT_EQ(status, 1);
    EXPECT_FALSE(fs::exists(r.etc() / "systemd/resolved.conf.d/vorn.conf"));
}

}  // namespace
}  // namespace vorn::test
