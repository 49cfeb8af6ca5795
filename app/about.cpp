/*
 * Builds the About tab's reply by running the vorn command with --version for at most five seconds
 * and putting its trimmed line beside the app's own version. Any failure of that run ends as null
 * in the reply, so about() has no error path.
 */
#include "about.h"

#include "folders.h"
#include "install_cli.h"
#include "path_text.h"
#include "settings.h"
#include "system_host.h"
#include "text.h"

namespace vorn::app {

std::optional<std::string> command_version(const std::string& program,
                                           std::chrono::milliseconds limit) {
    core::SystemHost host;
    auto run = host.run_output_within(program, {"--version"}, std::nullopt, limit,
                                      program + " --version did not answer in time");
    // A successful run without output still gives a value, the empty string.
    if (!run || !run->success) return std::nullopt;
    return core::trim(run->stdout_text);
}

shell::Json about() {
    const auto home = core::home_dir();
    // Without a home folder the bare name leaves the search to PATH.
    const std::string program =
        home ? core::decode_utf8_lossy(core::utf8_from_path(installed_cli_path(*home))) : "vorn";
    const auto cli = command_version(program, std::chrono::seconds(5));
    shell::Json reply = shell::Json::object();
    reply["version"] = settings::version;
    reply["cli"] = cli ? shell::Json(*cli) : shell::Json(nullptr);
    return reply;
}

}  // namespace vorn::app
