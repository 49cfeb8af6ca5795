#pragma once
// The share folder's three settings, each a small file of its own in the configuration
// folder, so the app, the command-line program and the sync keeper read the same state.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::core {

namespace fs = std::filesystem;

inline constexpr std::uint32_t default_share_keep_days = 7;

// True unless the marker `shots-off` exists.
bool sharing_enabled(const fs::path& home);
// Stores the switch, then runs setup_sharing and returns its result.
Status set_sharing(HostSystem& host, const fs::path& home, bool on, TextSink& out);
// The stored keep days; 7 when the file is missing or does not hold a plain u32.
std::uint32_t share_keep_days(const fs::path& home);
// Stores the days, then runs setup_sharing and returns its result.
Status set_share_keep_days(HostSystem& host, const fs::path& home, std::uint32_t days,
                           TextSink& out);
// This laptop's folder name under the server's Share; derived from the host name and stored
// on first use. A name the user wrote is kept as written, but must be one folder name.
Result<std::string> shots_folder_name(HostSystem& host, const fs::path& home);

// The keep-days file's rule: trimmed, digits with one optional leading '+', no overflow.
std::uint32_t parse_keep_days(std::string_view text);
// The name derived from `hostname`'s output; "laptop" when nothing usable is left.
std::string derive_folder_name(std::string_view hostname_output);
// Whether a stored name can stand as one folder on the server.
bool is_usable_folder_name(std::string_view name);
// The folder name as it goes into a remote shell line: unquoted when it holds only
// A-Z a-z 0-9 . _ - (every derived name), else single-quoted.
std::string folder_name_for_shell(std::string_view name);

}  // namespace vorn::core
