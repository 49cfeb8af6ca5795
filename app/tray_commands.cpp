/*
 * Binds page command names to the tray functions, all registered with RunOn::Sync, with lambdas
 * that adapt the call's arguments and pass results straight back.
 */
#include "tray_commands.h"

#include "tray_menu.h"
#include "typed.h"

namespace vorn::app {

using shell::Call;
using shell::RunOn;
using shell::State;
using shell::typed;

void add_tray_commands(shell::CommandTable& table) {
    table.add("tray_icon", RunOn::Sync,
              shell::none([] { return core::Result<bool>(tray_icon_colored()); }));
    table.add("tray_icon_choose", RunOn::Sync,
              typed<bool>({"colored"}, [](const Call& call, bool colored) {
                  return tray_icon_choose(*call.app(), colored);
              }));
    // The TrayItems state is what build_tray registers through app.manage; the page supplies only
    // the labels.
    table.add("set_tray_labels", RunOn::Sync,
              typed<State<TrayItems>, std::vector<std::string>>(
                  {"items", "labels"},
                  [](const State<TrayItems>& items, const std::vector<std::string>& labels) {
                      return set_tray_labels(*items, labels);
                  }));
}

}  // namespace vorn::app
