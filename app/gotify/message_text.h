#pragma once
// One Gotify stream message made into a desktop notification's title, plain-text body and
// sound choice. Pure: no input or output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gotify_settings.h"

namespace vorn::app {

struct Message {
    std::string title;
    std::string message;
    std::int64_t priority = 0;
    // The only part of `extras` we look at: whether the sender marked the body as markdown.
    bool markdown = false;
};

// An object or an array of at most four values in field order; `extras` may be anything.
void read_into(core::JsonReader& r, Message& m);
// None when the text does not read as a message: such a message is skipped.
std::optional<Message> read_gotify_message(std::string_view text);

struct NotificationContent {
    std::string title;
    std::string body;
    bool sound = false;
};

// A desktop notification shows a few lines at most; a longer body is cut to this many
// characters (code points) and "…".
constexpr std::size_t max_body_characters = 4096;

NotificationContent notification_content(const Message& m, const Settings& settings);

// Markdown reduced to plain lines for a notification that shows no markup; fence lines
// yield nothing.
std::vector<std::string> markdown_plain_lines(std::string_view text);

}  // namespace vorn::app
