// Stand-in until the dialog half lands.
#include "folder_dialog.h"

namespace vorn::shell::win {

std::optional<std::string> pick_folder(HWND, const std::string&) {
    return std::nullopt;
}

}  // namespace vorn::shell::win
