/*
 * Turns the laptop record into JSON text and back. Saving only returns the text; putting it on
 * disk is left to the caller. Loading takes the file's bytes through a UTF-8 check to the typed
 * reader, with a separate error for each stage. Both directions spell out the same three member
 * names, so a renamed member must change in both.
 */
#include "laptop_config.h"

#include <nlohmann/json.hpp>

#include "folders.h"
#include "fs_util.h"
#include "json_writer.h"
#include "text.h"

namespace vorn::core {

fs::path laptop_config_path(const fs::path& home) {
    return config_dir(home) / "laptop.json";
}

void read_into(JsonReader& r, LaptopConfig& out) {
    // The order of this list is also the order of the values in the array form.
    r.read_record("struct LaptopConfig",
                  {required_field("server", out.server), required_field("address", out.address),
                   required_field("code_dir", out.code_dir)},
                  true);
}

Result<LaptopConfig> parse_laptop_config(std::string_view text) {
    return parse_json_as<LaptopConfig>(text);
}

Result<std::string> save_laptop_config(const LaptopConfig& config) {
    const auto invalid_path = CoreError::io("path contains invalid UTF-8 characters");
    std::string code_dir;
    try {
        const std::u8string u8 = config.code_dir.u8string();
        code_dir.assign(u8.begin(), u8.end());
    } catch (const std::exception&) {
        return invalid_path;  // a native name with no UTF-8 form
    }
    // On POSIX u8string hands back the name's bytes unchecked, so bad ones are caught only here.
    if (!is_valid_utf8(code_dir)) return invalid_path;

    // ordered_json keeps insertion order, so these assignments fix the order of the lines in the
    // file.
    nlohmann::ordered_json j;
    j["server"] = config.server;
    j["address"] = config.address;
    j["code_dir"] = code_dir;
    return write_json_pretty(j);
}

Result<LaptopConfig> load_laptop_config(const fs::path& home) {
    auto bytes = read_file_if_exists(laptop_config_path(home));
    // The outer result fails when reading fails; the inner value is empty when the file is
    // missing.
    if (!bytes) return bytes.error();
    if (!*bytes)
        return CoreError::message("this laptop is not connected yet; run vorn laptop connect");
    if (!is_valid_utf8(**bytes)) return CoreError::io("stream did not contain valid UTF-8");
    auto config = parse_laptop_config(**bytes);
    // The file is named the same way on every platform, whatever the real home folder.
    if (!config)
        return CoreError::message("~/.config/vorn/laptop.json is damaged: " +
                                  config.error().text());
    return config;
}

}  // namespace vorn::core
