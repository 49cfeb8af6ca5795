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

}  // namespace vorn::app
