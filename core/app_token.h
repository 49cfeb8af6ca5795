#pragma once
// The one app token the service issues after a device sign-in: kept in the operating
// system's keyring where one serves, otherwise in `app-token` in the configuration folder.
// The token reaches the keyring programs on standard input only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"
#include "result.h"

namespace vorn::core {

namespace fs = std::filesystem;

// True when every character is printable ASCII other than space, '"', '\'' and '\\', so the
// token can never end a line or split an argument of the programs it is handed to.
bool token_charset_ok(std::string_view token);

// Stores `token` as received. A token holding another character fails with "the service
// sent an unusable token" before anything is run or written.
Status store_app_token(HostSystem& host, Os os, const fs::path& config_dir, std::string_view token);
// The stored token, or none when there is none or it is not a usable app token.
std::optional<std::string> lookup_app_token(HostSystem& host, Os os, const fs::path& config_dir);
// Removes the token from the keyring and the file; never fails.
void clear_app_token(HostSystem& host, Os os, const fs::path& config_dir);

}  // namespace vorn::core
