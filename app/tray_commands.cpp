#include "tray_commands.h"

#include "args.h"
#include "tray_menu.h"

namespace vorn::app {

namespace {

core::Result<shell::Json> null_or_error(const core::Status& status) {
    if (!status) return status.error();
    return shell::Json(nullptr);
}

}  // namespace

void add_tray_commands(shell::CommandTable& table) {
    table.add("tray_icon", shell::RunOn::Sync,
              shell::DescribedBody{[](const shell::Call&) -> core::Result<shell::Json> {
                                       return shell::Json(tray_icon_colored());
                                   },
                                   {}});
    table.add(
        "tray_icon_choose", shell::RunOn::Sync,
        shell::DescribedBody{[](const shell::Call& call) -> core::Result<shell::Json> {
                                 shell::Args args(call);
                                 auto colored = args.get<bool>("colored");
                                 if (!colored) return colored.error();
                                 return null_or_error(tray_icon_choose(*call.app(), *colored));
                             },
                             {shell::arg_spec<bool>("colored")}});
    table.add("set_tray_labels", shell::RunOn::Sync,
              shell::DescribedBody{[](const shell::Call& call) -> core::Result<shell::Json> {
                                       shell::Args args(call);
                                       auto items = args.state<TrayItems>("items");
                                       if (!items) return items.error();
                                       auto labels = args.get<std::vector<std::string>>("labels");
                                       if (!labels) return labels.error();
                                       return null_or_error(set_tray_labels(**items, *labels));
                                   },
                                   {shell::arg_spec<std::vector<std::string>>("labels")}});
}

}  // namespace vorn::app
