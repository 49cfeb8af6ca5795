// The native halves of the plug-ins (plugins.h): notifications as the tray icon's balloons, the
// folder dialog and the URL opener, which the plug-in bodies and the app call directly.

#include "app_impl.h"
#include "folder_dialog.h"
#include "notify_tray.h"
#include "open_url.h"
#include "opener.h"

namespace vorn::shell {

using core::CoreError;
using core::Result;
using core::Status;

Status App::notify(const Notification& notification) {
    auto result = std::make_shared<Status>(not_running());
    run_on_ui([this, result, &notification] {
        if (impl_->tray)
            *result = impl_->tray->show_balloon(notification);
        else
            *result = CoreError::message("desktop notifications are not available");
    });
    return *result;
}

Status App::open_url(const std::string& url) {
    if (!is_web_address(url)) return CoreError::message(not_web_address_text(url));
    return win::open_url(url);
}

void App::pick_folder(const std::string& parent_label, const std::string& title,
                      std::function<void(std::optional<std::string>)> done) {
    // The dialog runs a loop of its own: from the main loop, not from inside a page's call or
    // a drain of the UI queue, which would hold everything else back while it is open.
    impl_->queue_window.post_outside_queue([impl = impl_.get(), parent_label, title, done] {
        if (impl->shutting_down) return;
        WindowState* parent = impl->find(parent_label);
        std::optional<std::string> folder =
            win::pick_folder(parent ? parent->hwnd : nullptr, title);
        if (done) done(std::move(folder));
    });
}

Result<Tray*> App::create_tray(TrayOptions options) {
    if (!impl_->started) return not_running();
    if (impl_->tray) return CoreError::message("the tray exists already");
    auto tray = win::NotifyTray::create(std::move(options));
    if (!tray) return tray.error();
    impl_->tray = std::move(*tray);
    return impl_->tray.get();
}

}  // namespace vorn::shell
