#pragma once
// The laptop that the trust-and-DNS tests build for: a fixture root of system files (the
// resolver, systemd-resolved's folder) and the tools that `command -v` finds, and the package
// line the script installs the missing ones with.
#include <filesystem>
#include <string>

#include "fake_host.h"
#include "temp_dir.h"

namespace vorn::core::trust_test {

using test::failed_output;
using test::FakeHost;
using test::ok_output;
using test::TempDir;
using test::write_text;

struct Machine {
    TempDir root;
    FakeHost host;
    explicit Machine(bool resolved, bool tools = true,
                     const std::string& resolv = "nameserver 127.0.0.53\noptions edns0\n") {
        host.set_root(root.path().string());
        if (resolved) std::filesystem::create_directories(root / "run/systemd/resolve");
        std::filesystem::create_directories(root / "etc");
        write_text(root / "etc/resolv.conf", resolv);
        for (const char* tool : {"wl-paste", "wl-copy", "xclip", "certutil"}) {
            host.on(
                "sh", {"-c", std::string("command -v ") + tool},
                tools ? ok_output(std::string("/usr/bin/") + tool + "\n") : failed_output("", 127));
        }
    }
};

inline const std::string kLinuxPackages =
    "(if command -v apt-get >/dev/null; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive "
    "apt-get install -y "
    "-qq wl-clipboard xclip libnss3-tools; elif command -v dnf >/dev/null; then dnf install -y -q "
    "wl-clipboard xclip "
    "nss-tools; elif command -v zypper >/dev/null; then zypper --non-interactive install "
    "wl-clipboard xclip "
    "mozilla-nss-tools; elif command -v pacman >/dev/null; then pacman -S --needed --noconfirm "
    "wl-clipboard xclip nss; "
    "fi) || true";

}  // namespace vorn::core::trust_test
