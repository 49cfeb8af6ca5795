// The bridge from pages to commands over WebView2's web messages. A page posts one text per
// call, {"doc":<its tag>,"id":<n>,"cmd":...,"args":...}, and the answer comes back in a batch
// with the channel messages and events, ["r", n, envelope], through PostWebMessageAsJson
// {"d":<tag>,"m":<batch text>,"b":[<chunks>]}. Only the app's own top document is heard (the
// runtime raises this event for the top document only; frames have their own).
//
// Each document draws its tag itself; the first message that carries one binds it to the
// window's current load, so that the answers for a document that is gone are dropped and a
// message of a document that is gone runs nothing.

#include "bridge.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "app_impl.h"
#include "runtime_text.h"
#include "wide_text.h"

namespace vorn::shell {

namespace win {

namespace {

// What the page's transport puts first in every text: where an answer goes, readable also when
// the rest is not (too large, not JSON, not a call), so that the refusal reaches the caller.
struct Address {
    std::string doc;
    std::uint64_t id = 0;  // 0 for the drop message, which is answered by an event instead
    bool drop = false;
};

// A document's tag as the page draws it (a UUID): short, and nothing to escape.
bool valid_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 64) return false;
    for (char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-'))
            return false;
    return true;
}

bool take(std::string_view& text, std::string_view word) {
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

// {"doc":"<tag>","id":<n>, ...   or exactly   {"doc":"<tag>","drop":true}
std::optional<Address> read_address(std::string_view text) {
    Address out;
    if (!take(text, "{\"doc\":\"")) return std::nullopt;
    const auto end = text.find('"');
    if (end == std::string_view::npos || !valid_tag(text.substr(0, end))) return std::nullopt;
    out.doc = std::string(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (text == ",\"drop\":true}") {
        out.drop = true;
        return out;
    }
    if (!take(text, ",\"id\":")) return std::nullopt;
    constexpr std::uint64_t id_limit = (std::uint64_t{1} << 53) - 1;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        out.id = out.id * 10 + static_cast<std::uint64_t>(text[digits] - '0');
        if (++digits > 16 || out.id > id_limit) return std::nullopt;
    }
    if (digits == 0 || text[0] == '0' || digits == text.size()) return std::nullopt;
    if (text[digits] != ',' && text[digits] != '}') return std::nullopt;
    return out;
}

// Whether a message of the document `tag` is for the document shown now.
bool admit_tag(WindowState& w, const std::string& tag) {
    if (auto it = w.tags.find(tag); it != w.tags.end()) return it->second == w.load;
    if (!w.tag.empty()) return false;
    w.tag = tag;
    w.tags[tag] = w.load;
    return true;
}

// The batch text as a JSON string: it is ASCII JSON (script_json), so only quotes and
// backslashes need escaping.
void append_quoted(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

}  // namespace

}  // namespace win

void App::Impl::connect_bridge(const std::shared_ptr<WindowState>& w) {
    std::weak_ptr<WindowState> weak = w;
    auto handler = win::callback<ICoreWebView2WebMessageReceivedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (auto state = weak.lock()) state->impl->on_message(*state, args);
            return S_OK;
        });
    EventRegistrationToken token;
    w->view->add_WebMessageReceived(handler.Get(), &token);
}

void App::Impl::on_message(WindowState& w, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Checked by the document that sent it, never by the window it is in.
    if (!is_app_uri(win::runtime_text(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source)
                        .value_or("")))
        return;
    // Fails for a message posted as anything but a string, which the transport never does.
    const std::optional<std::string> text = win::runtime_text(
        args, &ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString);
    if (!text) return;

    core::Result<PageCall> posted = read_call(*text);
    std::optional<win::Address> to;
    if (posted) {
        if (posted->doc && posted->id && win::valid_tag(*posted->doc))
            to = win::Address{*posted->doc, *posted->id, false};
    } else {
        to = win::read_address(*text);
    }
    if (!to || !win::admit_tag(w, to->doc)) return;
    if (to->drop) return on_drop(w, args);

    const std::uint64_t load = w.load;
    if (!posted) {
        w.outbox->push(load, Delivery::reply(to->id, refusal(posted.error().text())));
        return;
    }
    // Answers go to the outbox of the calling document, after the channel messages sent before.
    auto guard = std::make_shared<ReplyGuard>(
        posted->command, [outbox = w.outbox, load, id = to->id](const Json& envelope) {
            outbox->push(load, Delivery::reply(id, envelope));
        });
    Call call = page_call(std::move(*posted), self, w.label,
                          std::make_shared<PageChannels>(w.outbox, load), std::move(guard));
    dispatch(call, config, commands, *pool);
}

void App::Impl::deliver(WindowState& w, std::uint64_t load, const Batch& batch) {
    // A document that has not spoken yet has no tag: it listens to nothing yet either.
    if (!w.view || load != w.load || w.tag.empty()) return;
    std::size_t size = w.tag.size() + batch.text.size() * 2 + 32;
    for (const std::string& chunk : batch.chunks) size += chunk.size() + 3;
    std::string json;
    json.reserve(size);
    json += "{\"d\":\"" + w.tag + "\",\"m\":";
    win::append_quoted(json, batch.text);
    json += ",\"b\":[";
    for (std::size_t i = 0; i < batch.chunks.size(); ++i) {
        if (i) json += ',';
        json += '"';
        json += batch.chunks[i];
        json += '"';
    }
    json += "]}";
    w.view->PostWebMessageAsJson(core::wide_from_utf8(json).c_str());
}

}  // namespace vorn::shell
