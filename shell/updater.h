#pragma once
// The updater's settings from the application configuration. The update logic itself lives
// with the app; the shell only keeps and checks the settings.

#include <string>
#include <vector>

#include "result.h"

namespace vorn::shell {

struct UpdaterSettings {
    // One address, with {{target}}, {{arch}} and {{bundle_type}} placeholders.
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of a minisign public-key file
    bool require_signed_version = true;
};

// The endpoint with its placeholders filled for this build (linux, x86_64, appimage);
// a non-HTTPS endpoint fails with
// "The configured updater endpoint must use a secure protocol like `https`."
core::Result<std::string> updater_endpoint(const UpdaterSettings& settings);

}  // namespace vorn::shell
