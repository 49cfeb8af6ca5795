#pragma once
// Keeps the code sync session in line with the rules the server publishes: leaves a matching
// session alone, re-creates one whose rules or folder changed, creates a missing one, or stops
// syncing when the rules turn sync off.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "result.h"
#include "sync_json.h"
#include "text_sink.h"

namespace vorn::core {

namespace fs = std::filesystem;

Status apply_sync_rules(HostSystem& host, const fs::path& config_dir, const fs::path& code_dir,
                        TextSink& sink);

bool is_sync_project_name(std::string_view name);
std::vector<std::string> server_only_ignores(const SyncSpec& spec);
std::vector<std::string> effective_ignores(const SyncSpec& spec);
std::vector<std::string> returning_projects(const SyncSpec& new_rules, const SyncSpec& old_rules);
std::vector<std::string> keep_existing_names(const std::vector<std::string>& names,
                                             const fs::path& code_dir);
std::vector<std::string> server_only_with_copy(const SyncSpec& rules, const fs::path& code_dir);
// Where stale copies of returning projects go: "<code>-vorn-old/<seconds>" beside the code
// folder (inside it when it has no parent).
fs::path old_copies_folder(const fs::path& code_dir, std::uint64_t unix_seconds);
// The laptop folder of a listed session: the first "URL: " after "Alpha:".
std::optional<std::string> listed_alpha_url(std::string_view listing);

}  // namespace vorn::core
