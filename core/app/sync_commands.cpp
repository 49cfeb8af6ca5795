/*
 * Stores the rules at the service first, and only then applies them on this laptop, so the laptop
 * never acts on a form the service refused.
 */
#include "sync_commands.h"

#include "cloud_api.h"
#include "folders.h"
#include "laptop_config.h"
#include "sync_rules.h"
#include "system_host.h"
#include "text.h"
#include "text_sink.h"

namespace vorn::core::app {

Result<Json> save_sync(HostSystem& host, Os os, std::uint64_t server, const Json& form) {
    const auto home = home_folder();
    if (!home) return home.error();
    const auto config = config_dir(*home);
    if (auto put = put_sync_rules(host, os, config, server, form); !put) {
        return put.error();
    }
    auto laptop = load_laptop_config(*home);
    // Without a usable laptop.json there is nothing to apply here, and the save alone counts as
    // success.
    if (!laptop) return Json("Saved.");
    // The server picks the new rules up from the service; give it a moment.
    host.sleep(Duration{3, 0});
    BufferSink buffer;
    if (auto applied = apply_sync_rules(host, config, laptop->code_dir, buffer); !applied) {
        // The rules are already stored by now; this error concerns applying them only.
        return applied.error();
    }
    return Json("Saved.\n" + trim(decode_utf8_lossy(buffer.text())));
}

}  // namespace vorn::core::app
