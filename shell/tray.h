#pragma once
// The tray icon and its menu (StatusNotifierItem on Linux). The app decides the items and
// their labels; whether a tray host is present is the app's own probe.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "result.h"

namespace vorn::shell {

struct TrayItem {
    std::string id;
    std::string label;
};

struct TrayOptions {
    std::string id;     // "main"
    std::string title;  // "vorn"
    std::vector<TrayItem> items;
    std::vector<unsigned char> icon_png;  // empty: no icon set
    // The item the host activates with its secondary (middle) click, when it has one.
    std::string secondary_activate_item;
    // Called on the UI thread with the item's id.
    std::function<void(const std::string& item_id)> on_item;
};

class Tray {
  public:
    virtual ~Tray() = default;
    // UI thread only.
    virtual core::Status set_label(const std::string& item_id, const std::string& label) = 0;
    virtual core::Status set_icon_png(std::span<const unsigned char> png) = 0;
    virtual std::vector<std::string> item_ids() const = 0;
};

}  // namespace vorn::shell
