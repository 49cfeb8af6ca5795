#pragma once
// The user-level half of trusting the environments' certificate authority, run without
// administrator rights: the NSS databases of the user's browsers (Linux) and the user's
// login keychain (macOS).

#include <filesystem>
#include <string>
#include <vector>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::core {

inline constexpr const char* kNssNickname = "vorn environment CA";

// ~/.pki/nssdb when it is a folder, then the Firefox profiles (entries holding cert9.db,
// sorted) of the plain, Snap and Flatpak installs.
std::vector<std::filesystem::path> find_nss_databases(const std::filesystem::path& home);

// On Linux, adds the certificate to every NSS database; failures only change the advice
// line written afterwards.
Status trust_in_nss(HostSystem& host, Os os, const std::filesystem::path& ca_path,
                    const std::filesystem::path& home, TextSink& sink);

std::string login_keychain_path(const std::filesystem::path& home);
// Trusts the certificate as a root in the user's login keychain (macOS asks to confirm).
Status trust_in_login_keychain(HostSystem& host, const std::filesystem::path& home,
                               const std::filesystem::path& ca_path);

}  // namespace vorn::core
