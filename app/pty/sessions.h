#pragma once
// The built-in terminals' sessions: one `ssh` login in a pseudo-terminal per session, kept
// in one table for the whole run, and the page commands that type into, resize and close them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "call.h"
#include "folders.h"
#include "pty.h"
#include "result.h"

namespace vorn::pty {

struct Session {
    std::string label;  // the window whose page opened it
    SessionParts parts;
};

inline constexpr std::string_view poisoned_text = "poisoned lock: another task failed inside";
inline constexpr std::string_view window_has_session_text =
    "this window already has a terminal session";
inline constexpr std::string_view too_many_sessions_text = "too many terminal sessions are open";

// The table. Only the page commands and window events touch it; a session's own threads
// never do. Nothing here waits for a child: input is queued, the child is signalled.
//
// A session belongs to the window that opened it: the page commands name the calling window,
// and another window's session answers as one that is not there.
class Sessions {
  public:
    // Live sessions (their child still runs) the whole app may hold.
    static constexpr std::size_t live_limit = 32;

    // Starts a session for window `label` with `spawn` and stores it, when the window holds
    // no live session and the app fewer than live_limit; the window's ended sessions go.
    // Errors: window_has_session_text, too_many_sessions_text, or what `spawn` answers.
    core::Result<std::uint32_t> open(std::string label,
                                     const std::function<core::Result<SessionParts>()>& spawn);
    // Takes a new id (before locking, so ids stay unique while the lock is held elsewhere)
    // and stores the session under it.
    std::uint32_t insert_session(std::string label, SessionParts parts);
    // Queues `data` for the child: "the terminal is not taking input; try again" when the
    // session's queue has no room for all of it.
    core::Status write(std::string_view window, std::uint32_t id, std::string_view data);
    core::Status resize(std::string_view window, std::uint32_t id, std::uint16_t cols,
                        std::uint16_t rows);
    // The page has drawn `bytes` more of the session's output.
    core::Status acknowledge(std::string_view window, std::uint32_t id, std::uint64_t bytes);
    // Removes the session and ends its child; an unknown id does nothing.
    void close(std::string_view window, std::uint32_t id);
    // Closes every session whose window label is exactly `label`.
    void close_window_sessions(std::string_view label);
    // The ids of the sessions that window `label` opened, oldest first.
    std::vector<std::uint32_t> window_sessions(std::string_view label) const;
    std::size_t size() const;

  private:
    // Runs `op` on the window's session under the lock; an exception inside breaks the lock
    // for good.
    template <typename Op>
    core::Status with_session(std::string_view window, std::uint32_t id, Op op);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Session> sessions_;
    // Windows whose session is being started (one entry each start), counted as live.
    std::multiset<std::string, std::less<>> starting_;
    std::atomic<std::uint32_t> next_id_{0};
    bool poisoned_ = false;  // guarded by mutex_
};

// The arguments of the session's `ssh`: a plain login, or the project's shell (none when the
// name is refused).
std::optional<std::vector<std::string>> session_ssh_args(const std::optional<std::string>& project);

// The folder a session starts in, as UTF-8: HOME, or on `os` Windows the user's profile folder
// (USERPROFILE) alone, as every other Windows path of the app; HOME, which some tools set
// there, is not read. Empty (the app's own folder) when the variable is unset or empty.
std::string session_folder(core::Os os = core::build_os());

// Starts `program` with `args` in a pseudo-terminal whose output and exit go to `events`:
// the child's environment is ours with TERM and COLORTERM set, its folder session_folder().
core::Result<SessionParts> spawn_session(const std::string& program,
                                         const std::vector<std::string>& args, std::uint16_t cols,
                                         std::uint16_t rows, shell::Channel events);

// term_open: "`{project}` is not a project folder" for a refused name, else the new id.
core::Result<std::uint32_t> term_open(Sessions& sessions, const std::string& label,
                                      shell::Channel events, std::uint16_t cols, std::uint16_t rows,
                                      const std::optional<std::string>& project);

}  // namespace vorn::pty
