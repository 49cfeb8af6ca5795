/*
 * Reads the preference afresh on each call; case matters, so "OFF" still means on.
 */
#include "close_to_tray.h"

#include "fs_util.h"
#include "text.h"

namespace vorn::app {

bool close_to_tray_enabled(const std::filesystem::path& config_dir) {
    auto text = core::read_file(config_dir / "close-to-tray");
    if (!text) return true;
    return core::trim(*text) != "off";
}

}  // namespace vorn::app
