#pragma once
// The server's sync rules and the laptop's copy of the rules it last applied: one record,
// one JSON form for both files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace vorn::core {

namespace fs = std::filesystem;

struct SyncSpec {
    std::uint64_t version = 0;
    bool enabled = false;
    std::vector<std::string> ignores;
    std::vector<std::string> server_only;
    std::vector<std::string> projects;

    bool operator==(const SyncSpec&) const = default;
};

extern const std::vector<std::string> DEFAULT_SYNC_IGNORES;

class JsonReader;
// The record as the typed reader reads it (also from the array of its values in order).
void read_into(JsonReader& r, SyncSpec& out);

// The parse error is never shown: callers treat it as no rules.
struct SyncSpecParse {
    std::optional<SyncSpec> spec;
    std::string error;
};
SyncSpecParse parse_sync_spec(std::string_view text);
SyncSpecParse parse_sync_spec_bytes(const std::string& bytes);

// Pretty JSON, fields in record order, no line break at the end.
std::string save_sync_spec(const SyncSpec& spec);
SyncSpec default_sync_spec();

std::optional<SyncSpec> load_applied_sync_spec(const fs::path& config_dir);
std::optional<SyncSpec> applied_sync_spec(const fs::path& config_dir);
// Replaces `sync.json` atomically, so a reader never meets a half-written copy.
Status store_applied_sync_spec(const fs::path& config_dir, const SyncSpec& spec);

}  // namespace vorn::core
