#pragma once
// The connected laptop's record, laptop.json in the configuration folder: its presence
// means "connected"; it names the server, its tailnet address and the synced code folder.
// Nothing caches it: every reader loads the file again, so what one program changes the
// other sees at once.

#include <filesystem>
#include <string>
#include <string_view>

#include "json_reader.h"
#include "result.h"

namespace vorn::core {

struct LaptopConfig {
    std::string server;              // the server's tailnet name as the user gave it
    std::string address;             // its IPv4 tailnet address
    std::filesystem::path code_dir;  // the laptop folder synced with ~/Code on the server

    bool operator==(const LaptopConfig&) const = default;
};

std::filesystem::path laptop_config_path(const std::filesystem::path& home);

// The pretty JSON text of the record (five lines, no final line feed). A code folder whose
// name is not valid UTF-8 fails with the Io error "path contains invalid UTF-8 characters".
Result<std::string> save_laptop_config(const LaptopConfig& config);

// The record in the configuration folder of `home`. A missing file is "this laptop is not
// connected yet; run vorn laptop connect"; a file that cannot be read (or is not UTF-8) is
// its Io error; one that does not parse is "~/.config/vorn/laptop.json is damaged: {reader}".
Result<LaptopConfig> load_laptop_config(const std::filesystem::path& home);

// The record from JSON text: an object with the three fields (others skipped), or an array
// of the three values in order. Fails with the reader's text.
Result<LaptopConfig> parse_laptop_config(std::string_view text);

void read_into(JsonReader& r, LaptopConfig& out);

}  // namespace vorn::core
