#pragma once
// The share folder's two one-way sync sessions and the server folder they meet: one
// idempotent set-up that brings them in line with the share settings.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::core {

namespace fs = std::filesystem;

inline constexpr const char* code_session = "vorn-code";
inline constexpr const char* share_session = "vorn-share";
inline constexpr const char* share_out_session = "vorn-share-out";
inline constexpr const char* old_shots_session = "vorn-shots";
inline constexpr const char* server_share_root = "/home/dev/Share";
// Shared files above this count as large (the messages say "500 MB").
inline constexpr std::uint64_t large_file_bytes = 524'288'000;

fs::path share_dir(const fs::path& home);

Status setup_sharing(HostSystem& host, const fs::path& home, TextSink& out);
// Whether `mutagen sync list NAME` succeeds; the launch error when mutagen cannot start.
Result<bool> sync_session_exists(HostSystem& host, const std::string& name);
// Terminates the session. Mutagen selects every session of a name, so a terminate that
// failed while the session is still listed is an error: creating another would leave two.
// A session that was not there is fine.
Status stop_sync_session(HostSystem& host, const std::string& name);
// The one line the server's login shell runs to prepare this laptop's folder and prune it.
std::string prepare_server_share(const std::string& folder, std::uint32_t days);
// Deletes the top-level files of `folder` older than max_age_seconds; never folders, links
// or files dated after now.
void prune_share_folder(const fs::path& folder, std::chrono::system_clock::time_point now,
                        std::uint64_t max_age_seconds);
// The large files at the top of the share folder and of its `keep` folder.
std::vector<fs::path> large_shared_files(const fs::path& share);
// Why a run failed: its trimmed standard error, or the launch error's text.
std::string command_failure_text(const Result<CommandOutput>& run);

}  // namespace vorn::core
