#pragma once
// Desktop notifications (libnotify on Linux, a balloon on the tray icon on Windows).

#include <optional>
#include <string>
#include <string_view>

namespace vorn::shell {

struct Notification {
    std::string title;  // never markup
    std::string body;
    std::optional<std::string> sound;  // a freedesktop sound name, or "Default"
};

// `&`, `<` and `>` as entities, for servers that read the body as markup.
std::string escape_body_markup(std::string_view body);

}  // namespace vorn::shell
