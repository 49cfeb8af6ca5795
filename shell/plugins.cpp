/*
 * Fills the command table with the bodies pages call for events, notifications, the folder dialog
 * and opening addresses. Each body is wrapped by typed() or none(), which read its arguments first
 * and turn its result into the page's answer. Most answer through their return value; notify and
 * the folder dialog keep the call and answer it later from a callback. Options carries a whole map
 * past the argument reader, so a wrongly typed field inside it reads as absent instead of
 * rejecting the call.
 */
#include "plugins.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app.h"
#include "json_describe.h"
#include "keyed_lane.h"
#include "permissions.h"
#include "typed.h"

namespace vorn::shell {

namespace {

// An object the plug-in reads field by field itself, leniently: a field of another type counts
// as absent.
struct Options {
    // An empty object, not null: typed() default-constructs its argument slots before reading
    // them, and the dialog falls back to a default Options, in which every lookup must find
    // nothing.
    Json value = Json::object();

    std::string text(const char* field) const {
        auto it = value.find(field);
        return it != value.end() && it->is_string() ? it->get<std::string>() : "";
    }
    // Unlike text(), keeps a missing field apart from an empty string.
    std::optional<std::string> optional_text(const char* field) const {
        auto it = value.find(field);
        if (it != value.end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
    }
    // Only a JSON true counts; the string "true" or the number 1 reads as false.
    bool flag(const char* field) const {
        auto it = value.find(field);
        return it != value.end() && it->is_boolean() && it->get<bool>();
    }
};

core::Result<Options> read_options(const Args& args, std::string_view key, const Json& value) {
    // Both readers below end here, so a number, array or null that gets this far fails with the
    // same text under the argument's key.
    if (!value.is_object())
        return args.invalid(
            key, "invalid type: " + core::json_unexpected_text(value) + ", expected a map");
    return Options{value};
}

}  // namespace

// Present, null included, and then a map.
template <>
struct ArgRead<Options> {
    static constexpr bool from_page = true;
    static ArgSpec spec(std::string_view key) { return {std::string(key), "map", false}; }
    static core::Result<Options> read(const Args& args, std::string_view key) {
        auto value = args.get<Json>(key);
        if (!value) return value.error();
        return read_options(args, key, *value);
    }
};

// Absent or null, or a map.
template <>
struct ArgRead<std::optional<Options>> {
    static constexpr bool from_page = true;
    static ArgSpec spec(std::string_view key) { return {std::string(key), "map", true}; }
    static core::Result<std::optional<Options>> read(const Args& args, std::string_view key) {
        auto value = args.get<std::optional<Json>>(key);
        if (!value) return value.error();
        // No value is a success holding an empty optional, so the body decides what absence means;
        // only a failed read or a value that is no map rejects the call.
        if (!*value) return std::optional<Options>();
        auto options = read_options(args, key, **value);
        if (!options) return options.error();
        return std::optional<Options>(std::move(*options));
    }
};

namespace {

void add_event_plugins(CommandTable& table) {
    // Listeners live in the page; the call is the permission check and hands out an id.
    table.add("plugin:event|listen", RunOn::Sync,
              typed<std::string>({"event"}, [](const std::string&) {
                  // One counter for the whole process, so windows never share an id: the
                  // post-increment hands out 1, then 2, and being atomic it gives concurrent
                  // callers different numbers.
                  static std::atomic<std::uint64_t> next_listener{1};
                  return core::Result<std::uint64_t>(next_listener++);
              }));
    table.add("plugin:event|unlisten", RunOn::Sync, none([] { return core::Status(); }));
}

void add_notification_plugins(CommandTable& table) {
    table.add("plugin:notification|is_permission_granted", RunOn::Sync,
              none([] { return core::Result<bool>(true); }));
    table.add("plugin:notification|request_permission", RunOn::Sync,
              none([] { return core::Result<std::string>("granted"); }));
    // The pages' notifications, one at a time; a window's flood of them (a terminal's bells)
    // merges into the one pending or raised less than two seconds ago.
    auto lane = std::make_shared<KeyedLane>(KeyedLane::Keep::First, std::chrono::seconds(2));
    // The body captures the lane's shared pointer, so successive calls meet in the same lane,
    // which lives as long as the body does.
    table.add(
        "plugin:notification|notify", RunOn::Sync,
        typed<Options>(
            {"options"}, [lane](const Call& call, const Options& options) -> core::Status {
                Notification n;
                n.title = options.text("title");
                n.body = options.text("body");
                n.sound = options.optional_text("sound");
                // The notification server may be slow; the UI thread does not wait for it.
                App* app = call.app();
                // The answer comes from the lane's work, so the empty status returned below is not
                // it. Keeping precedes the submit because that work may finish on another thread
                // at any moment afterwards.
                call.keep();
                // The window's label is the key, so one window's flood does not swallow another's
                // notifications. The work copies n, since options is gone once this body returns.
                lane->submit(
                    call.window(), answering(call, [app, n] { return app->notify(n); }),
                    [app](std::function<void()> fn) { return app->run_async(std::move(fn)); });
                return {};
            }));
}

void add_dialog_plugins(CommandTable& table) {
    table.add(
        "plugin:dialog|open", RunOn::Sync,
        typed<std::optional<Options>>(
            {"options"}, [](const Call& call, const std::optional<Options>& given) -> core::Status {
                const Options options = given.value_or(Options{});
                // Absent options end here too, as their directory flag reads false.
                // {"directory":true} passes; adding "multiple":true fails.
                if (!options.flag("directory") || options.flag("multiple"))
                    return core::CoreError::message("only the choice of one folder is supported");
                // Kept only after the check, so a refusal still goes back as an ordinary error.
                call.keep();
                // The callback owns a copy of the call, as the dialog outlasts this body; no
                // chosen folder answers null, not an error.
                call.app()->pick_folder(call.window(), options.text("title"),
                                        [call](std::optional<std::string> folder) {
                                            if (folder)
                                                call.resolve(*folder);
                                            else
                                                call.resolve(nullptr);
                                        });
                return {};
            }));
}

void add_opener_plugins(CommandTable& table) {
    table.add(
        "plugin:opener|open_url", RunOn::Sync,
        typed<std::string>({"url"}, [](const Call& call, const std::string& url) -> core::Status {
            App& app = *call.app();
            // The dispatcher has admitted the call; these are the addresses it grants.
            auto scopes =
                admit_plugin_call(app.config().permissions, call.command(), call.window(), true);
            if (!scopes) return scopes.error();
            // Being allowed the command is not enough: the address itself must match a scope
            // granted to this window.
            if (!url_in_scopes(*scopes, url))
                return core::CoreError::message("opening " + url + " is not allowed on window \"" +
                                                call.window() + "\"");
            return app.open_url(url);
        }));
}

}  // namespace

void add_plugin_commands(CommandTable& table) {
    add_event_plugins(table);
    add_notification_plugins(table);
    add_dialog_plugins(table);
    add_opener_plugins(table);
}

}  // namespace vorn::shell
