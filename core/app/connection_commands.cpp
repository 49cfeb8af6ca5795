/*
 * Runs the connection flows on behalf of the app's page. Each command looks up the home folder and
 * calls the core; connect and disconnect collect the printed text in a buffer where the command
 * line would write to the terminal. That text is decoded leniently, because program output may
 * hold bytes that are not UTF-8 and JSON cannot carry them.
 */
#include "connection_commands.h"

#include <algorithm>

#include "connect_flow.h"
#include "connection_status.h"
#include "disconnect_flow.h"
#include "folders.h"
#include "laptop_config.h"
#include "sync_json.h"
#include "text.h"
#include "text_sink.h"

namespace vorn::core::app {

// The server key is present in either case, as null when there is no record.
nlohmann::ordered_json connection_status_json(const ConnectionStatus& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["connected"] = s.connected;
    j["healthy"] = s.healthy;
    j["server"] = s.server ? nlohmann::ordered_json(*s.server) : nlohmann::ordered_json(nullptr);
    j["report"] = s.report;
    j["sites"] = s.sites;
    return j;
}

Result<std::string> connect_command(HostSystem& host, const std::string& server, const std::string& code_dir,
                      bool force, Os os, Elevation elevation) {
    const auto home = home_folder();
    if (!home) return home.error();
    std::string name = trim(server);
    // A blank server field, or one of spaces only, means the default name.
    if (name.empty()) name = "vorn";
    BufferSink buffer;
    auto done = connect_laptop(
        host, {name, resolve_code_dir(*home, code_dir), *home, force, os, elevation}, buffer);
    // Decoded before the success check because a failure needs it too: the page then gets the
    // output so far, followed by the error.
    std::string text = decode_utf8_lossy(buffer.text());
    if (done) return text;
    return CoreError::message(text + "\n" + core_error_text(done.error()));
}

// Only a missing home folder is an error here. A laptop that is not connected gives a normal
// status whose report holds the message.
Result<ConnectionStatus> status_command(HostSystem& host, Os os) {
    const auto home = home_folder();
    if (!home) return home.error();
    auto record = load_laptop_config(*home);
    ConnectionStatus s;
    auto report = laptop_status(host, *home, os);
    s.connected = report.ok();
    s.report = report ? *report : core_error_text(report.error());
    // Reads the report's own text, spaces included, so a change to those labels or their alignment
    // would turn healthy to false.
    s.healthy = s.connected && s.report.find("SSH:        ok") != std::string::npos &&
                s.report.find("DNS:        ok") != std::string::npos;
    if (record) {
        s.server = record->server;
        s.sites = visible_subdirs(record->code_dir);
        if (auto spec = applied_sync_spec(config_dir(*home))) {
            s.sites.insert(s.sites.end(), spec->projects.begin(), spec->projects.end());
        }
        std::sort(s.sites.begin(), s.sites.end());
        // unique drops only neighbouring duplicates, hence the sort. Folders Api and web with
        // projects web and docs give Api, docs, web.
        s.sites.erase(std::unique(s.sites.begin(), s.sites.end()), s.sites.end());
    }
    return s;
}

Result<std::string> disconnect_command(HostSystem& host, Os os, Elevation elevation) {
    const auto home = home_folder();
    if (!home) return home.error();
    BufferSink buffer;
    auto done = disconnect_laptop(host, *home, os, elevation, buffer);
    if (!done) return done.error();
    return decode_utf8_lossy(buffer.text());
}

}  // namespace vorn::core::app
