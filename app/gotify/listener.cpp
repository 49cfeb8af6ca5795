/*
 * Keeps a Gotify stream open on one detached thread and turns its text messages into desktop
 * notifications. The thread repeats a pass that loads the settings, listens until the stream ends,
 * then waits before the next try. The settings counter ties these together: its value is taken at
 * the start of a pass, and once it differs, the open stream is closed or the wait cut short, so
 * the next pass works with the saved file.
 */
#include "listener.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "message_text.h"
#include "stream_address.h"
#include "stream_connection.h"

namespace vorn::app {

std::optional<shell::Notification> gotify_notification(std::string_view text,
                                                       const Settings& settings) {
    const auto message = read_gotify_message(text);
    // Text that is not a message is no error: the caller skips it and the stream goes on.
    if (!message) return std::nullopt;
    const NotificationContent c = notification_content(*message, settings);
    shell::Notification n{c.title, c.body, std::nullopt};
    if (c.sound) n.sound = "Default";
    return n;
}

std::optional<std::string> gotify_listen(const ListenerParts& parts, const Settings& settings,
                                         GotifyStatus& status, std::uint64_t generation) {
    auto address = parse_ws_address(stream_address(settings.server));
    if (!address) return address.error().text();
    // Checked before connecting, because the token travels in a request header, where a line break
    // would end the header and start another.
    if (!valid_header_value(settings.client_token)) return "the client token is not valid";
    auto opened = StreamConnection::open(*address, settings.client_token, parts.handshake_limit,
                                         parts.idle_limit, parts.now);
    if (!opened) return opened.error().text();
    StreamConnection& stream = **opened;
    set_gotify_status(status, "Connected to " + settings.server);
    using Kind = StreamConnection::Event::Kind;
    for (;;) {
        // Looked at before each read, so a save is noticed between the messages of a burst and, on
        // a quiet stream, once a read slice has passed.
        if (gotify_settings_generation.load() != generation) {
            stream.close();
            return std::nullopt;
        }
        auto event = stream.next(parts.read_slice);
        switch (event.kind) {
            case Kind::Text:
                if (auto note = gotify_notification(event.text, settings)) {
                    auto shown = parts.notify(*note);
                    // A notification that cannot be shown is only logged; the stream stays open
                    // for the next one.
                    if (!shown)
                        std::fprintf(stderr, "vorn: Gotify notification: %s\n",
                                     shown.error().text().c_str());
                }
                break;
            case Kind::Nothing:
                break;
            case Kind::Closed:
                return "the server closed the stream";
            case Kind::Failed:
                return event.text;
        }
    }
}

GotifyListener::GotifyListener(std::filesystem::path folder, std::shared_ptr<GotifyStatus> status,
                               ListenerParts parts)
    : folder_(std::move(folder)), status_(std::move(status)), parts_(std::move(parts)) {}

void GotifyListener::pass() {
    // The counter before the file: a save that lands in between is seen at the next look.
    const std::uint64_t generation = gotify_settings_generation.load();
    const Settings settings = load_gotify_settings(folder_);
    // Loading does not validate, so a file edited by hand may be enabled without a server or
    // token; that counts as off.
    if (settings.enabled && !settings.server.empty() && !settings.client_token.empty()) {
        std::optional<std::string> error;
        // No failure may end the thread: a library's exception becomes the pass's error.
        try {
            error = gotify_listen(parts_, settings, *status_, generation);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (error)
            set_gotify_status(*status_, "Not connected: " + *error);
        else
            pause_ = 2;
    } else {
        set_gotify_status(*status_, "Off");
    }
    // Ten steps of 100 ms make a second: a pause of 2 gives 20 steps. If the stream ended because
    // of a save, the counter already differs and the loop breaks before its first sleep.
    for (unsigned step = 0; step < pause_ * 10; ++step) {
        if (gotify_settings_generation.load() != generation) {
            // The doubling below turns this 1 into 2, so the schedule starts again at its shortest
            // wait.
            pause_ = 1;
            break;
        }
        parts_.sleep_step();
    }
    // Grows after a stream that had opened as well as after a refusal: 2, 4, 8, 16, 32, then 60
    // because 64 is capped.
    pause_ = std::min(pause_ * 2, 60u);
}

void GotifyListener::run() {
    for (;;) pass();
}

core::Status spawn_gotify_listener(shell::App& app, std::filesystem::path folder,
                                   std::shared_ptr<GotifyStatus> status) {
    ListenerParts parts;
    // The app is held by reference in a thread that is never joined, so it must outlive that
    // thread's use of it.
    parts.notify = [&app](const shell::Notification& n) { return app.notify(n); };
    try {
        // The listener is moved into the thread's own closure, which must be mutable because each
        // pass changes the pause.
        std::thread([listener = GotifyListener(std::move(folder), std::move(status),
                                               std::move(parts))]() mutable {
            listener.run();
        }).detach();
    } catch (const std::system_error& e) {
        return core::CoreError::message(std::string("failed to spawn thread: ") + e.what());
    }
    return {};
}

}  // namespace vorn::app
