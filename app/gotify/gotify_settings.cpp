#include "gotify_settings.h"

#include <algorithm>

#include "fs_util.h"
#include "json_writer.h"
#include "text.h"

namespace vorn::app {

std::atomic<std::uint64_t> gotify_settings_generation{0};

namespace {

constexpr const char* file_name = "gotify.json";

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

void read_into(core::JsonReader& r, Settings& s) {
    r.read_record(
        "struct Settings",
        {core::optional_field("enabled", s.enabled), core::optional_field("server", s.server),
         core::optional_field("client_token", s.client_token),
         core::optional_field("app_token", s.app_token), core::optional_field("sound", s.sound),
         core::optional_field("min_priority", s.min_priority)},
        true);
}

core::Result<Settings> read_gotify_settings_text(std::string_view text) {
    return core::parse_json_as<Settings>(text);
}

// The bridge hands over parsed JSON; reading its text again applies the one set of rules.
// The error drops the position, which would point into our own re-serialised text.
core::Result<Settings> read_gotify_settings(const shell::Json& value) {
    const std::string text = value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    Settings s;
    core::JsonReader reader(text);
    read_into(reader, s);
    reader.finish();
    if (reader.failed()) return core::CoreError::message(reader.error().message);
    return s;
}

shell::Json gotify_settings_json(const Settings& s) {
    return shell::Json{
        {"enabled", s.enabled},     {"server", s.server}, {"client_token", s.client_token},
        {"app_token", s.app_token}, {"sound", s.sound},   {"min_priority", s.min_priority}};
}

namespace {

std::string write_gotify_settings(const Settings& s) {
    const shell::Json j = gotify_settings_json(s);
    auto text = core::write_json_pretty(j);
    if (text) return *text;
    // Only invalid UTF-8 fails, and no reader of ours lets it in; stay total anyway.
    return j.dump(2, ' ', false, shell::Json::error_handler_t::replace);
}

}  // namespace

Settings normalise_gotify_settings(Settings s) {
    // Until nothing changes: white space can stand between slashes ("h/ /"), and a saved
    // address must read the same when it is saved again.
    for (std::string before; before != s.server;) {
        before = s.server;
        s.server = without_trailing_slashes(core::trim(s.server));
    }
    s.client_token = core::trim(s.client_token);
    s.app_token = core::trim(s.app_token);
    s.min_priority = std::clamp<std::int64_t>(s.min_priority, 0, 10);
    return s;
}

std::string validate_gotify_settings(const Settings& s) {
    if (!s.server.empty() && !s.server.starts_with("https://") && !s.server.starts_with("http://"))
        return "The server address must start with https:// or http://";
    if (s.enabled && (s.server.empty() || s.client_token.empty()))
        return "Listening needs the server address and a client token";
    return {};
}

Settings load_gotify_settings(const std::filesystem::path& folder) {
    auto text = core::read_file(folder / file_name);
    if (!text) return Settings{};
    auto s = read_gotify_settings_text(*text);
    return s ? *s : Settings{};
}

core::Status save_gotify_settings(const std::filesystem::path& folder, const Settings& given) {
    const Settings s = normalise_gotify_settings(given);
    if (auto problem = validate_gotify_settings(s); !problem.empty())
        return core::CoreError::message(problem);
    VORN_TRY(core::create_dirs(folder));
    // The file holds both tokens: owner-only, also when it replaces a looser older file.
    VORN_TRY(core::write_owner_only(folder / file_name, write_gotify_settings(s)));
    // Only now: a listener that sees the new value must find the new file.
    gotify_settings_generation.fetch_add(1);
    return {};
}

}  // namespace vorn::app
