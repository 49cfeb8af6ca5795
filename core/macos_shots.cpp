#include "macos_shots.h"

#include "fs_util.h"
#include "path_text.h"
#include "share_sessions.h"
#include "text.h"

namespace vorn::core {

Status set_screenshot_folder(HostSystem& host, const std::filesystem::path& home) {
    const auto share = share_dir(home);
    VORN_TRY(create_dirs(share));
    auto run = host.run_output(
        "defaults", {"write", "com.apple.screencapture", "location", utf8_from_path(share)},
        std::nullopt);
    if (!run) return run.error();
    if (!run->success) {
        return CoreError::message("cannot change the screenshot folder: " + trim(run->stderr_text));
    }
    // The location takes effect once the UI server restarts; a failed restart still leaves
    // the location stored.
    (void)host.run_output("killall", {"SystemUIServer"}, std::nullopt);
    return {};
}

}  // namespace vorn::core
