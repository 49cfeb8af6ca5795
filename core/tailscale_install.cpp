#include "tailscale_install.h"

#include <cerrno>

#include "elevation.h"
#include "settings.h"
#include "text.h"

namespace vorn::core {

bool command_exists(HostSystem& host, std::string_view tool) {
    auto run = host.run_output("sh", {"-c", "command -v " + std::string(tool)}, std::nullopt);
    return run.ok() && run->success;
}

std::string tailscale_install_script() {
    // The repository's key goes into a keyring of its own that only this repository may use
    // (apt's signed-by); dnf and yum check packages against the gpgkey of the .repo file.
    // The distribution's names come from /etc/os-release, a file of the system itself.
    return R"(set -e
. /etc/os-release
base=https://pkgs.tailscale.com/stable
if command -v apt-get >/dev/null 2>&1; then
  distro="$ID"; codename="$VERSION_CODENAME"
  if [ "$ID" != ubuntu ] && [ -n "${UBUNTU_CODENAME:-}" ]; then distro=ubuntu; codename="$UBUNTU_CODENAME"; fi
  if [ "$ID" != debian ] && [ "$distro" != ubuntu ] && [ -n "${DEBIAN_CODENAME:-}" ]; then distro=debian; codename="$DEBIAN_CODENAME"; fi
  keyring=/usr/share/keyrings/tailscale-archive-keyring.gpg
  mkdir -p /usr/share/keyrings
  curl -fsSL "$base/$distro/$codename.noarmor.gpg" -o "$keyring.part"
  chmod 0644 "$keyring.part"
  mv "$keyring.part" "$keyring"
  echo "deb [signed-by=$keyring] $base/$distro $codename main" > /etc/apt/sources.list.d/tailscale.list
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y tailscale
elif command -v dnf >/dev/null 2>&1 || command -v yum >/dev/null 2>&1; then
  case "$ID" in
    fedora) repo="$base/fedora/tailscale.repo" ;;
    amzn) repo="$base/amazon-linux/${VERSION_ID%%.*}/tailscale.repo" ;;
    *) repo="$base/rhel/${VERSION_ID%%.*}/tailscale.repo" ;;
  esac
  curl -fsSL "$repo" -o /etc/yum.repos.d/tailscale.repo.part
  mv /etc/yum.repos.d/tailscale.repo.part /etc/yum.repos.d/tailscale.repo
  if command -v dnf >/dev/null 2>&1; then dnf install -y tailscale; else yum install -y tailscale; fi
else
  echo "no supported package manager (apt, dnf or yum) found" >&2
  exit 1
fi
systemctl enable --now tailscaled 2>/dev/null || true
)";
}

namespace {

// The sign-in waits for the user. In the terminal the user sees its address at once; a run
// whose output is only shown when it ends (the app's) must end, so it is bounded and what it
// printed, the address included, goes to the flow's output. The sign-in itself stays open
// in the daemon after the tool gives up waiting.
constexpr const char* kCapturedSignIn = "tailscale up --timeout=60s";

Status sign_in(HostSystem& host, Elevation elevation, TextSink& sink) {
    if (elevation == Elevation::Sudo) {
        auto up = host.run_status("sudo", {"tailscale", "up"});
        if (!up && up.error().code() == ENOENT) return CoreError::message("sudo: not found");
        if (!up) return up.error();
        return {};
    }
    const std::string program = elevation == Elevation::Pkexec ? "pkexec" : "sudo";
    auto up = host.run_output(program, {"sh", "-c", kCapturedSignIn}, std::nullopt);
    if (!up) return up.error();
    if (!up->success && trim(up->stderr_text) == program + ": not found")
        return CoreError::message(program + ": not found");
    for (const std::string* stream : {&up->stdout_text, &up->stderr_text}) {
        for (const std::string& line : lines(*stream)) {
            const std::string t = trim(line);
            if (!t.empty()) VORN_TRY(sink.write("    " + t + "\n"));
        }
    }
    return {};
}

}  // namespace

Status install_tailscale(HostSystem& host, Os os, Elevation elevation, TextSink& sink) {
    if (os != Os::Linux) return {};
    if (command_exists(host, "tailscale")) return {};
    VORN_TRY(sink.write(
        "  Installing Tailscale from its official repository (asks for your password)\n"));
    auto installed = run_elevated(elevation, host, tailscale_install_script());
    if (!installed) return installed.error();
    if (!*installed || !command_exists(host, "tailscale")) {
        return CoreError::message(std::string("installing Tailscale failed; install it from ") +
                                  settings::tailscale_download_url);
    }
    VORN_TRY(sink.write("  Sign in with the Tailscale account your server uses:\n"));
    return sign_in(host, elevation, sink);
}

}  // namespace vorn::core
