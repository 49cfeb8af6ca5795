#include "message_text.h"

#include <algorithm>

#include "json_util.h"
#include "text.h"

namespace vorn::app {

namespace {

constexpr std::string_view bullet = "\xE2\x80\xA2 ";   // U+2022 and a space
constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026

// The first `limit` code points, then "…" when there were more; never cut inside a UTF-8
// sequence (its continuation bytes go with the character they follow).
std::string cut_to_characters(std::string s, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (characters++ == limit) {
            s.resize(i);
            s += ellipsis;
            break;
        }
    }
    return s;
}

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

// The first place at or after a position where `what` starts, for positions that only ever
// grow: an answer stays good until the position passes it, so no character is looked at
// twice and a line full of unclosed "[" costs no more than its length.
class ForwardFind {
  public:
    ForwardFind(std::string_view s, std::string_view what) : s_(s), what_(what) {}
    std::size_t operator()(std::size_t from) {
        if (!found_ || (at_ != std::string_view::npos && at_ < from)) {
            at_ = s_.find(what_, from);
            found_ = true;
        }
        return at_;
    }

  private:
    std::string_view s_, what_;
    std::size_t at_ = 0;
    bool found_ = false;
};

// Every "[text](address)" becomes "text"; the rest is copied as it stands.
std::string strip_links(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    ForwardFind next_mid(s, "]("), next_close(s, ")"), next_open(s, "[");
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '[') {
            const std::size_t open = std::min(next_open(i), s.size());
            out += s.substr(i, open - i);
            i = open;
            continue;
        }
        const std::size_t mid = next_mid(i + 1);
        const std::size_t close = mid == std::string_view::npos ? mid : next_close(mid + 2);
        const bool nested = mid != std::string_view::npos && next_open(i + 1) < mid;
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

// In one pass: erasing in place would move the rest of the line once per mark.
std::string without_all(std::string_view s, std::string_view what) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = std::min(s.find(what, i), s.size());
        out += s.substr(i, at - i);
        i = at + what.size();
    }
    return out;
}

std::string plain_line(std::string_view line) {
    const std::size_t marks = line.find_first_not_of("#>");
    std::string s = core::trim_start(marks == std::string_view::npos ? "" : line.substr(marks));
    if (s.starts_with("- ") || s.starts_with("* ")) s = std::string(bullet) + s.substr(2);
    return without_all(without_all(without_all(strip_links(s), "**"), "__"), "`");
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
    c.body = cut_to_characters(std::move(c.body), max_body_characters);
    c.sound = settings.sound && m.priority >= settings.min_priority;
    return c;
}

}  // namespace vorn::app
