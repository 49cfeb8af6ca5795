/*
 * Converts the sync rules between JSON text and SyncSpec, and keeps the applied copy as sync.json
 * in the configuration folder. Reading goes through parse_strict and then read_record; both refuse
 * bad input by throwing, and parse_sync_spec turns that into an empty spec with the reason.
 * Loading the applied copy drops the reason, so a missing file and a damaged one look the same to
 * callers.
 */
#include "sync_spec.h"

#include <nlohmann/json.hpp>
#include <set>

#include "fs_util.h"
#include "json_util.h"

namespace vorn::core {
namespace {

using Json = nlohmann::ordered_json;

// Not derived from the JSON library's exception, so one thrown inside the parse callback passes
// the catch in parse_strict and keeps its own text.
struct Refused {
    std::string why;
};

// Parses one JSON value with the nesting limit of outside input, refusing a key that occurs
// twice in one object (the library itself would keep the last one).
Json parse_strict(std::string_view text) {
    // One set per open object, the innermost last. Arrays add none, because keys occur only
    // directly inside objects.
    std::vector<std::set<std::string>> keys;
    const auto check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                // The depth given at a start event counts the containers already open, so the
                // outermost has 0. With a limit of 2, "[[]]" would pass and "[[[]]]" would be
                // refused.
                if (depth >= json_depth_limit) throw Refused{"recursion limit exceeded"};
                if (event == Json::parse_event_t::object_start) keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                keys.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!keys.back().insert(parsed.get<std::string>()).second) {
                    throw Refused{"duplicate field `" + parsed.get<std::string>() + "`"};
                }
                break;
            default:
                break;
        }
        // Returning true keeps the element; false would make the library drop it from the result.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), check);
    } catch (const nlohmann::json::exception& e) {
        throw Refused{e.what()};
    }
}

std::uint64_t read_version(const Json& v) {
    // The library marks a non-negative integer literal as unsigned, so -1 and 1.0 are refused, as
    // is a number too large for 64 bits, which it reads as floating point.
    if (!v.is_number_unsigned()) throw Refused{"`version` is not a non-negative integer"};
    return v.get<std::uint64_t>();
}

bool read_enabled(const Json& v) {
    if (!v.is_boolean()) throw Refused{"`enabled` is not a boolean"};
    return v.get<bool>();
}

std::vector<std::string> read_texts(const Json& v, const char* field) {
    if (!v.is_array()) throw Refused{std::string("`") + field + "` is not a list of texts"};
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) throw Refused{std::string("`") + field + "` is not a list of texts"};
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Accepts the rules by name in an object or by position in a list: [1, true, ["a"], ["web"]] gives
// the ignore a and the server-only project web, with no projects. The last two fields may be
// absent and stay empty, and unknown object keys are ignored.
SyncSpec read_record(const Json& j) {
    SyncSpec s;
    if (j.is_object()) {
        for (const char* required : {"version", "enabled", "ignores"}) {
            if (!j.contains(required))
                throw Refused{std::string("missing field `") + required + "`"};
        }
        s.version = read_version(j.at("version"));
        s.enabled = read_enabled(j.at("enabled"));
        s.ignores = read_texts(j.at("ignores"), "ignores");
        if (j.contains("server_only"))
            s.server_only = read_texts(j.at("server_only"), "server_only");
        if (j.contains("projects")) s.projects = read_texts(j.at("projects"), "projects");
        return s;
    }
    if (j.is_array()) {
        if (j.size() < 3 || j.size() > 5) throw Refused{"a rules list holds 3 to 5 values"};
        s.version = read_version(j[0]);
        s.enabled = read_enabled(j[1]);
        s.ignores = read_texts(j[2], "ignores");
        if (j.size() > 3) s.server_only = read_texts(j[3], "server_only");
        if (j.size() > 4) s.projects = read_texts(j[4], "projects");
        return s;
    }
    throw Refused{"the rules are not a JSON object"};
}

}  // namespace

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
    try {
        return {read_record(parse_strict(text)), ""};
    } catch (const Refused& r) {
        return {std::nullopt, r.why};
    }
}

SyncSpecParse parse_sync_spec_bytes(const std::string& bytes) {
    return parse_sync_spec(bytes);
}

std::string save_sync_spec(const SyncSpec& spec) {
    Json j = Json::object();
    j["version"] = spec.version;
    j["enabled"] = spec.enabled;
    j["ignores"] = spec.ignores;
    j["server_only"] = spec.server_only;
    j["projects"] = spec.projects;
    // The replace handler writes a substitute character for invalid UTF-8, where the default one
    // would throw.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

SyncSpec default_sync_spec() {
    return SyncSpec{0, true, DEFAULT_SYNC_IGNORES, {}, {}};
}

std::optional<SyncSpec> load_applied_sync_spec(const fs::path& config_dir) {
    auto bytes = read_file(config_dir / "sync.json");
    if (!bytes) return std::nullopt;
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
