#pragma once
// The relay's settings: gotify.json in the app's configuration folder, how a record is read
// from the file and from a page's argument, how it is normalised and checked before it is
// stored, and the process-wide counter that tells the listener to start over.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json.h"
#include "json_reader.h"
#include "result.h"

namespace vorn::app {

struct Settings {
    bool enabled = false;
    std::string server;
    std::string client_token;
    std::string app_token;
    bool sound = true;
    std::int64_t min_priority = 0;

    bool operator==(const Settings&) const = default;
};

// Increased after every successful save; the listener compares it with the value it saw.
extern std::atomic<std::uint64_t> gotify_settings_generation;

// An object (unknown keys ignored, a key twice refused) or an array of at most six values
// in field order; every field optional, none null.
void read_into(core::JsonReader& r, Settings& s);
core::Result<Settings> read_gotify_settings_text(std::string_view text);
// The page's argument, a JSON object or array.
core::Result<Settings> read_gotify_settings(const shell::Json& value);

// Keys in field order: the page's value, and the file's (written pretty, two-space indent, no
// final line break).
shell::Json gotify_settings_json(const Settings& s);

// Trimmed, trailing slashes of the server gone, min_priority clamped to 0..10.
Settings normalise_gotify_settings(Settings s);
// The first broken rule's text, or empty.
std::string validate_gotify_settings(const Settings& s);

// The defaults when the file is missing, unreadable or damaged; values as stored.
Settings load_gotify_settings(const std::filesystem::path& folder);
// Normalises, checks, writes gotify.json (0600) and then bumps the counter.
core::Status save_gotify_settings(const std::filesystem::path& folder, const Settings& s);

}  // namespace vorn::app
