#pragma once
// The Gotify listener's status text, shared between the listener and the page command that
// reports it.

#include <mutex>
#include <string>

namespace vorn::app {

struct GotifyStatus {
    std::mutex mutex;
    std::string text;  // empty until the listener's first report
};

// The mutex is held only for the copy.
inline void set_gotify_status(GotifyStatus& status, std::string text) {
    std::lock_guard lock(status.mutex);
    status.text = std::move(text);
}

inline std::string gotify_status_text(GotifyStatus& status) {
    std::lock_guard lock(status.mutex);
    return status.text;
}

}  // namespace vorn::app
