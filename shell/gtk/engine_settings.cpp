// WebKitGTK reads these when its first web context is made and then serves an inspector on
// TCP to whoever connects: script in the main page, with every command the page may call
// (the Gotify tokens among them). Nothing of the app's may be reached that way.

#include "engine_settings.h"

#include <stdlib.h>

#include <initializer_list>

namespace vorn::shell {

void forget_engine_debug_settings() {
    for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"})
        ::unsetenv(name);
}

}  // namespace vorn::shell
