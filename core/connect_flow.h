#pragma once
// Connecting this laptop to the developer's server in one run: each step reports into the
// sink, the first failure ends the run, and the steps already done stay; running it again
// repairs or finishes a connection.

#include <filesystem>
#include <string>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::core {

struct ConnectOptions {
    std::string server;
    std::filesystem::path code_dir;
    std::filesystem::path home;
    bool force = false;
    Os os = Os::Linux;
    Elevation elevation = Elevation::Sudo;
};

Status connect_laptop(HostSystem& host, const ConnectOptions& options, TextSink& sink);

}  // namespace vorn::core
