#pragma once
// The tray icon on Windows: a notification-area icon with the app's menu, whose balloons are
// the app's desktop notifications (Windows 10 and 11 show them as toasts).

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notification.h"
#include "result.h"
#include "tray.h"

namespace vorn::shell::win {

class NotifyTray : public shell::Tray {
  public:
    // UI thread only, as every call after it.
    static core::Result<std::unique_ptr<NotifyTray>> create(TrayOptions options);
    ~NotifyTray() override;
    NotifyTray(const NotifyTray&) = delete;
    NotifyTray& operator=(const NotifyTray&) = delete;

    core::Status set_label(const std::string& item_id, const std::string& label) override;
    // Empty: the icon shows no image.
    core::Status set_icon_png(std::span<const unsigned char> png) override;
    std::vector<std::string> item_ids() const override;

    // A balloon on the icon; its title and body are cut to what a balloon holds.
    core::Status show_balloon(const Notification& n);

    // What the tests read back; the app has no use for them.
    struct Sent {
        DWORD message = 0;
        NOTIFYICONDATAW data{};
        bool accepted = false;
    };
    HWND window_for_test() const { return window_; }
    UINT callback_message_for_test() const { return callback_message; }
    const Sent& last_sent_for_test() const { return last_sent_; }
    std::vector<std::wstring> menu_texts_for_test() const;

  private:
    static constexpr UINT callback_message = WM_APP + 1;
    static constexpr UINT icon_id = 1;

    explicit NotifyTray(TrayOptions options) : options_(std::move(options)) {}
    core::Status build();
    void add();
    bool send(DWORD message, NOTIFYICONDATAW data);
    NOTIFYICONDATAW base_data() const;
    bool has_item(const std::string& id) const;
    void on_callback(WPARAM anchor, LPARAM event);
    void show_menu(POINT at);
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    TrayOptions options_;
    HWND window_ = nullptr;
    HMENU menu_ = nullptr;
    HICON icon_ = nullptr;          // in the notification area
    HICON balloon_icon_ = nullptr;  // in balloons, large
    UINT taskbar_created_ = 0;
    Sent last_sent_;
};

// `text` when it fits in `limit` UTF-16 units, else cut at a code point to end in "…" within
// them. Balloon titles hold 63 units, their bodies 255.
std::wstring cut_to_units(std::wstring_view text, std::size_t limit);

inline constexpr std::size_t balloon_title_units = 63;
inline constexpr std::size_t balloon_body_units = 255;

}  // namespace vorn::shell::win
