#include "message_text.h"

#include "json_util.h"
#include "text.h"

namespace vorn::app {

namespace {

constexpr std::string_view bullet = "\xE2\x80\xA2 ";  // U+2022 and a space

// `extras` may hold anything; only extras["client::display"]["contentType"] counts.
bool extras_say_markdown(std::string_view extras) {
    auto parsed = core::parse_json_limited(extras);
    if (!parsed.ok || !parsed.value.is_object()) return false;
    const auto display = parsed.value.find("client::display");
    if (display == parsed.value.end() || !display->is_object()) return false;
    const auto type = display->find("contentType");
    return type != display->end() && type->is_string() &&
           type->get<std::string>() == "text/markdown";
}

// Every "[text](address)" becomes "text"; the rest is copied as it stands.
std::string strip_links(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '[') {
            out += s[i++];
            continue;
        }
        const std::size_t mid = s.find("](", i + 1);
        const std::size_t close = mid == std::string_view::npos ? mid : s.find(')', mid + 2);
        const bool nested = mid != std::string_view::npos &&
                            s.substr(i + 1, mid - i - 1).find('[') != std::string_view::npos;
        if (close == std::string_view::npos || nested) {
            out += '[';
            ++i;
            continue;
        }
        out += s.substr(i + 1, mid - i - 1);
        i = close + 1;
    }
    return out;
}

void erase_all(std::string& s, std::string_view what) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at))
        s.erase(at, what.size());
}

std::string plain_line(std::string_view line) {
    const std::size_t marks = line.find_first_not_of("#>");
    std::string s = core::trim_start(marks == std::string_view::npos ? "" : line.substr(marks));
    if (s.starts_with("- ") || s.starts_with("* ")) s = std::string(bullet) + s.substr(2);
    s = strip_links(s);
    erase_all(s, "**");
    erase_all(s, "__");
    erase_all(s, "`");
    return s;
}

}  // namespace

void read_into(core::JsonReader& r, Message& m) {
    std::string_view extras;
    r.read_record(
        "struct Message",
        {core::optional_field("title", m.title), core::optional_field("message", m.message),
         core::optional_field("priority", m.priority),
         core::JsonField{"extras", false,
                         [&extras](core::JsonReader& rr) { extras = rr.read_raw(); }}},
        true);
    m.markdown = !r.failed() && extras_say_markdown(extras);
}

std::optional<Message> read_gotify_message(std::string_view text) {
    auto m = core::parse_json_as<Message>(text);
    if (!m) return std::nullopt;
    return *m;
}

std::vector<std::string> markdown_plain_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (core::trim_start(line).starts_with("```")) continue;
        out.push_back(plain_line(line));
    }
    return out;
}

NotificationContent notification_content(const Message& m, const Settings& settings) {
    NotificationContent c;
    c.title = core::trim(m.title).empty() ? "Gotify" : m.title;
    if (m.markdown) {
        const auto lines = markdown_plain_lines(m.message);
        for (std::size_t i = 0; i < lines.size(); ++i) c.body += (i ? "\n" : "") + lines[i];
    } else {
        c.body = m.message;
    }
    c.sound = settings.sound && m.priority >= settings.min_priority;
    return c;
}

}  // namespace vorn::app
