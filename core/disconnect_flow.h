#pragma once
// Undoing a connection: sync sessions, DNS route, SSH block and laptop.json go; the user's
// files on both sides and the trusted certificate stay. Works in any state.

#include <filesystem>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::core {

Status disconnect_laptop(HostSystem& host, const std::filesystem::path& home, Os os,
                         Elevation elevation, TextSink& sink);
// Ends the system's sync sessions ("vorn-code", "vorn-share", "vorn-share-out", "vorn-shots");
// every outcome is ignored.
void terminate_sync_sessions(HostSystem& host, const std::filesystem::path& home);

}  // namespace vorn::core
