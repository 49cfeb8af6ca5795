#pragma once
// The listener: one thread for the whole run that keeps a Gotify stream open while
// listening is on, shows every message as a desktop notification, reports its state in
// GotifyStatus, and starts over as soon as the settings are saved.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app.h"
#include "gotify_settings.h"
#include "notification.h"
#include "result.h"
#include "status.h"

namespace vorn::app {

// What the loop needs from outside; tests put their own clock and notifier here.
struct ListenerParts {
    std::function<core::Status(const shell::Notification&)> notify;
    // One step of a wait (100 ms).
    std::function<void()> sleep_step = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    // Connecting, TLS and the opening handshake together.
    std::chrono::milliseconds handshake_limit = std::chrono::seconds(30);
    // How a dead stream is told from a quiet one: see StreamConnection::open.
    std::chrono::milliseconds idle_limit = std::chrono::seconds(120);
    // The clock that limit is measured on.
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    // How long a read waits before the loop looks at the settings counter again.
    std::chrono::milliseconds read_slice = std::chrono::seconds(1);
};

// One stream connection with the pass's settings: none when it ended because the settings
// changed, else the error text.
std::optional<std::string> gotify_listen(const ListenerParts& parts, const Settings& settings,
                                         GotifyStatus& status, std::uint64_t generation);

class GotifyListener {
  public:
    GotifyListener(std::filesystem::path folder, std::shared_ptr<GotifyStatus> status,
                   ListenerParts parts);
    // One pass: read the settings, listen or report "Off", wait, grow the pause.
    void pass();
    // The length in seconds of the next pass's wait.
    unsigned pause() const { return pause_; }
    [[noreturn]] void run();

  private:
    std::filesystem::path folder_;
    std::shared_ptr<GotifyStatus> status_;
    ListenerParts parts_;
    unsigned pause_ = 2;
};

// A stream message's notification: title, plain body and the sound "Default" when wanted;
// none when the text is not a message.
std::optional<shell::Notification> gotify_notification(std::string_view text,
                                                       const Settings& settings);

// Starts the listener's thread (never joined); notifications go through the app's plug-in.
core::Status spawn_gotify_listener(shell::App& app, std::filesystem::path folder,
                                   std::shared_ptr<GotifyStatus> status);

}  // namespace vorn::app
