#pragma once
// The tray icon on the notification area, and its balloons as the desktop notifications.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "notification.h"
#include "result.h"
#include "tray.h"

namespace vorn::shell::win {

class NotifyTray : public shell::Tray {
  public:
    static core::Result<std::unique_ptr<NotifyTray>> create(TrayOptions options);  // UI thread
    core::Status show_balloon(const Notification& n);                              // UI thread
    core::Status set_label(const std::string& item_id, const std::string& label) override;
    core::Status set_icon_png(std::span<const unsigned char> png) override;
    std::vector<std::string> item_ids() const override;
};

}  // namespace vorn::shell::win
