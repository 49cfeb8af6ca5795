/*
 * Turns the sync rules into JSON text and back, and keeps the applied copy as `sync.json` in a
 * given folder. Loading runs from the file's bytes through the typed reader into a `SyncSpec`;
 * storing runs the other way and replaces the file whole. A failed load yields no rules instead of
 * an error, while a failed store is reported.
 */
#include "sync_json.h"

#include <nlohmann/json.hpp>

#include "fs_util.h"
#include "json_reader.h"
#include "json_writer.h"

namespace vorn::core {

// The order of this list is part of the format: in the array form values are matched by place, so
// `[2, true, ["one"]]` sets version, enabled and ignores.
void read_into(JsonReader& r, SyncSpec& out) {
    r.read_record(
        "struct SyncSpec",
        {required_field("version", out.version), required_field("enabled", out.enabled),
         required_field("ignores", out.ignores), optional_field("server_only", out.server_only),
         optional_field("projects", out.projects)},
        true);
}

const std::vector<std::string> DEFAULT_SYNC_IGNORES = {
    "node_modules",
    "vendor",
    ".DS_Store",
    "._*",
    "target",
    ".phpunit.cache",
    "public/build",
    "public/hot",
    "storage/framework",
    "storage/logs",
    "**/bin/Debug",
    "**/bin/Release",
    "obj",
    ".gradle",
    ".vorn-compiled",
    ".dart_tool",
    ".flutter-plugins",
    ".flutter-plugins-dependencies",
    "Generated.xcconfig",
    "flutter_export_environment.sh",
    "local.properties",
    "**/flutter/ephemeral",
    "**/ios/Pods",
    "**/macos/Pods",
};

SyncSpecParse parse_sync_spec(std::string_view text) {
    auto parsed = parse_json_as<SyncSpec>(text);
    if (!parsed) return {std::nullopt, parsed.error().text()};
    return {std::move(*parsed), ""};
}

SyncSpecParse parse_sync_spec_bytes(const std::string& bytes) {
    return parse_sync_spec(bytes);
}

std::string save_sync_spec(const SyncSpec& spec) {
    using Json = nlohmann::ordered_json;
    // The ordered type keeps keys as inserted, so the order of these assignments is the layout of
    // the file.
    Json j = Json::object();
    j["version"] = spec.version;
    j["enabled"] = spec.enabled;
    j["ignores"] = spec.ignores;
    j["server_only"] = spec.server_only;
    j["projects"] = spec.projects;
    // Every text came from parsed JSON or from our own defaults, so it is valid UTF-8; a text
    // that is not would be written lossily rather than lose the whole copy.
    if (auto text = write_json_pretty(j)) return *text;
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

SyncSpec default_sync_spec() {
    return SyncSpec{0, true, DEFAULT_SYNC_IGNORES, {}, {}};
}

std::optional<SyncSpec> load_applied_sync_spec(const fs::path& config_dir) {
    auto bytes = read_file(config_dir / "sync.json");
    if (!bytes) return std::nullopt;
    // A missing file, an unreadable one and one that does not parse all end as no value; the parse
    // error is dropped here.
    return parse_sync_spec_bytes(*bytes).spec;
}

std::optional<SyncSpec> applied_sync_spec(const fs::path& config_dir) {
    return load_applied_sync_spec(config_dir);
}

Status store_applied_sync_spec(const fs::path& config_dir, const SyncSpec& spec) {
    VORN_TRY(create_dirs(config_dir));
    return atomic_replace(config_dir / "sync.json", save_sync_spec(spec), fs::perms(0644));
}

}  // namespace vorn::core
