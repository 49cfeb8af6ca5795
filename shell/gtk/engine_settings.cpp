// WebKitGTK reads these when its first web context is made and then serves an inspector on
// TCP to whoever connects: script in the main page, with every command the page may call
// (the Gotify tokens among them). Nothing of the app's may be reached that way.

#include "engine_settings.h"

#include <stdlib.h>

#include "automation.h"

namespace vorn::shell {

void forget_engine_debug_settings() {
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    // WebKitWebDriver reaches the browser it starts through this server: only a test build,
    // started by a test for WebDriver, keeps it.
    if (!webdriver_requested()) ::unsetenv("WEBKIT_INSPECTOR_SERVER");
}

}  // namespace vorn::shell
