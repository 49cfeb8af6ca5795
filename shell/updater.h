#pragma once
// The updater's settings from the application configuration. The update logic itself lives
// with the app; the shell only keeps and checks the settings.

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace vorn::shell {

struct UpdaterSettings {
    // One address, with {{target}}, {{arch}} and {{bundle_type}} placeholders.
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of a minisign public-key file
    bool require_signed_version = true;
};

// The processor this program was built for, as update addresses name it: x86_64, aarch64,
// i686, armv7 or riscv64.
std::string_view update_arch();

// The endpoint with its placeholders filled for this build (linux, its processor, appimage; on
// Windows windows, its processor, nsis); a non-HTTPS endpoint fails with
// "The configured updater endpoint must use a secure protocol like `https`."
core::Result<std::string> updater_endpoint(const UpdaterSettings& settings);

}  // namespace vorn::shell
