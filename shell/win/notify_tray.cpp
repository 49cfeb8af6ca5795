// Stand-in until the tray half lands.
#include "notify_tray.h"

namespace vorn::shell::win {

core::Result<std::unique_ptr<NotifyTray>> NotifyTray::create(TrayOptions) {
    return core::CoreError::message("the tray is not available");
}
core::Status NotifyTray::show_balloon(const Notification&) {
    return core::CoreError::message("the tray is not available");
}
core::Status NotifyTray::set_label(const std::string&, const std::string&) {
    return {};
}
core::Status NotifyTray::set_icon_png(std::span<const unsigned char>) {
    return {};
}
std::vector<std::string> NotifyTray::item_ids() const {
    return {};
}

}  // namespace vorn::shell::win
