#include "gotify_commands.h"

#include "folders.h"
#include "gotify_settings.h"
#include "status.h"
#include "system_host.h"
#include "test_message.h"
#include "typed.h"

namespace vorn::shell {

// The form's record, as an object or an array.
template <>
struct ArgRead<app::Settings> {
    static constexpr bool from_page = true;
    static ArgSpec spec(std::string_view key) { return {std::string(key), "gotify_settings", false}; }
    static core::Result<app::Settings> read(const Args& args, std::string_view key) {
        return args.record<app::Settings>(key, app::read_gotify_settings);
    }
};

}  // namespace vorn::shell

namespace vorn::app {

using core::Result;
using shell::Json;
using shell::RunOn;
using shell::State;
using shell::typed;

void add_gotify_commands(shell::CommandTable& table) {
    table.add("gotify_get", RunOn::Sync, shell::none([]() -> Result<Json> {
                  const auto dir = core::app_config_dir();
                  if (!dir) return dir.error();
                  return gotify_settings_json(load_gotify_settings(*dir));
              }));
    table.add("gotify_save", RunOn::Sync,
              typed<Settings>({"settings"}, [](const Settings& settings) -> core::Status {
                  const auto dir = core::app_config_dir();
                  if (!dir) return dir.error();
                  return save_gotify_settings(*dir, settings);
              }));
    // curl may wait on the network for long: away from the UI thread.
    table.add("gotify_test", RunOn::Async, typed<Settings>({"settings"}, [](const Settings& settings) {
                  core::SystemHost host;
                  return send_gotify_test(host, settings);
              }));
    // The status is injected, not sent by the page; without it there is nothing to tell.
    table.add("gotify_status", RunOn::Sync,
              typed<std::optional<State<GotifyStatus>>>(
                  {"status"}, [](const std::optional<State<GotifyStatus>>& status) {
                      return Result<std::string>(status ? gotify_status_text(**status) : "");
                  }));
}

}  // namespace vorn::app
