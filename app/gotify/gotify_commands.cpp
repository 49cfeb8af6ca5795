#include "gotify_commands.h"

#include "args.h"
#include "folders.h"
#include "gotify_settings.h"
#include "status.h"
#include "system_host.h"
#include "test_message.h"

namespace vorn::app {

namespace {

using core::Result;
using shell::Json;

Result<Json> null_or_error(const core::Status& status) {
    if (!status) return status.error();
    return Json(nullptr);
}

Result<Settings> settings_arg(const shell::Call& call) {
    return shell::Args(call).record<Settings>("settings", read_gotify_settings);
}

// The one argument of save and test: the form's record, as an object or an array.
const std::vector<shell::ArgSpec> settings_spec = {{"settings", "gotify_settings", false}};

template <typename F>
shell::DescribedBody with_settings(F body) {
    return {[body](const shell::Call& call) -> Result<Json> {
                auto settings = settings_arg(call);
                if (!settings) return settings.error();
                return body(*settings);
            },
            settings_spec};
}

}  // namespace

void add_gotify_commands(shell::CommandTable& table) {
    table.add("gotify_get", shell::RunOn::Sync,
              shell::DescribedBody{[](const shell::Call&) -> Result<Json> {
                                       const auto dir = core::app_config_dir();
                                       if (!dir) return dir.error();
                                       return Json::parse(write_gotify_settings(
                                           load_gotify_settings(*dir), false));
                                   },
                                   {}});
    table.add("gotify_save", shell::RunOn::Sync,
              with_settings([](const Settings& settings) -> Result<Json> {
                  const auto dir = core::app_config_dir();
                  if (!dir) return dir.error();
                  return null_or_error(save_gotify_settings(*dir, settings));
              }));
    // curl may wait on the network for long: away from the UI thread.
    table.add("gotify_test", shell::RunOn::Async,
              with_settings([](const Settings& settings) -> Result<Json> {
                  core::SystemHost host;
                  return null_or_error(send_gotify_test(host, settings));
              }));
    // The status is injected, not sent by the page.
    table.add("gotify_status", shell::RunOn::Sync,
              shell::DescribedBody{[](const shell::Call& call) -> Result<Json> {
                                       auto status =
                                           shell::Args(call).state<GotifyStatus>("status");
                                       if (!status) return Json("");
                                       return Json(gotify_status_text(**status));
                                   },
                                   {}});
}

}  // namespace vorn::app
