#include "context.h"

#include <string>

#include "capabilities.h"
#include "icons.h"
#include "settings.h"

namespace vorn::app {

// The pages hold no inline script and fetch nothing (no 'self' in connect-src). The bridge
// here is a script-message handler, not a fetch, so the second connect-src source is inert.
const char* const content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src ipc: ipc://localhost";

std::string update_endpoint() {
    return std::string(settings::update_base_url) +
           "/dl/vorn/stable/app/{{target}}-{{arch}}-{{bundle_type}}.json";
}

shell::WindowOptions main_window_options() {
    shell::WindowOptions w;
    w.label = "main";
    w.page = "index.html";
    w.title = "vorn";
    w.width = 520;
    w.height = 680;
    w.min_width = 380;
    w.min_height = 520;
    // Created hidden: start-up shows it unless asked to stay in the tray.
    w.visible = false;
    w.resizable = true;
    return w;
}

shell::AppConfig app_context(const shell::AssetTable& assets) {
    shell::AppConfig c;
    c.app_id = settings::app_id;
    c.program_name = "vorn-laptop-app";
    c.product_name = "vorn";
    c.description = app_description;
    c.version = settings::version;
    c.main_window = main_window_options();
    c.csp = content_security_policy;
    c.updater.endpoints = {update_endpoint()};
    c.updater.pubkey = settings::update_pubkey;
    c.updater.require_signed_version = true;
    c.assets = &assets;
    c.default_icon_png.assign(app_icon_png.begin(), app_icon_png.end());
    c.permissions = shell::resolve_permissions(app_capabilities());
    c.call_scopes = app_call_scopes();
    return c;
}

}  // namespace vorn::app
