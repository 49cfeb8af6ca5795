#pragma once
// `vorn laptop uninstall`: removes the system from this laptop in one run. The user's code
// folder and share folder stay, and the server is not contacted.

#include <filesystem>
#include <string>
#include <vector>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::cli {

core::Status uninstall_laptop(core::HostSystem& host, const std::filesystem::path& home,
                              core::Os os, core::Elevation elevation, core::TextSink& sink);
// Every Linux anchor file connecting may have written, "{folder}/{file}", in table order.
std::vector<std::string> ca_anchor_paths();
// The one script that takes the certificate, the DNS route and the installed command away.
std::string uninstall_script(core::Os os, const std::filesystem::path& ca, bool ca_exists);

}  // namespace vorn::cli
