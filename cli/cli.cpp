#include "cli.h"

#include <cstdio>

#include "system_host.h"
#include "text_sink.h"
#include "version.h"

namespace vorn::cli {

int run_cli(const std::vector<std::string>& args) {
    core::StdoutSink out;
    const bool version = args.empty() || (args.size() == 1 && (args[0] == "-V" || args[0] == "--version" ||
                                                               args[0] == "version"));
    if (version) {
        if (!core::write_line(out, core::version_line())) return 1;
        return 0;
    }
    std::fprintf(stderr, "error: unrecognized subcommand '%s'\n", args[0].c_str());
    return 2;
}

}  // namespace vorn::cli
