#pragma once
// The built-in terminals' sessions: one `ssh` login in a pseudo-terminal per session, kept
// in one table for the whole run, and the page commands that type into, resize and close them.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call.h"
#include "pty.h"
#include "result.h"

namespace vorn::pty {

struct Session {
    std::string label;  // the window whose page opened it
    SessionParts parts;
};

inline constexpr std::string_view closed_text = "this terminal has closed";
inline constexpr std::string_view poisoned_text = "poisoned lock: another task failed inside";

// The table. Only the page commands and window events touch it; a session's own threads
// never do.
class Sessions {
  public:
    // Takes a new id (before locking, so ids stay unique while the lock is held elsewhere)
    // and stores the session under it.
    std::uint32_t insert_session(std::string label, SessionParts parts);
    core::Status write(std::uint32_t id, std::string_view data);
    core::Status resize(std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
    // Removes the session and ends its child; an unknown id does nothing.
    void close(std::uint32_t id);
    // Closes every session whose window label is exactly `label`.
    void close_window_sessions(std::string_view label);
    std::size_t size() const;

  private:
    // Runs `op` on the session under the lock; an exception inside breaks the lock for good.
    template <typename Op>
    core::Status with_session(std::uint32_t id, Op op);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Session> sessions_;
    std::atomic<std::uint32_t> next_id_{0};
    bool poisoned_ = false;  // guarded by mutex_
};

// The arguments of the session's `ssh`: a plain login, or the project's shell (none when the
// name is refused).
std::optional<std::vector<std::string>> session_ssh_args(const std::optional<std::string>& project);

// Starts `program` with `args` in a pseudo-terminal whose output and exit go to `events`:
// the child's environment is ours with TERM and COLORTERM set, its folder the home folder.
core::Result<SessionParts> spawn_session(const std::string& program,
                                         const std::vector<std::string>& args, std::uint16_t cols,
                                         std::uint16_t rows, shell::Channel events);

// term_open: "`{project}` is not a project folder" for a refused name, else the new id.
core::Result<std::uint32_t> term_open(Sessions& sessions, const std::string& label,
                                      shell::Channel events, std::uint16_t cols, std::uint16_t rows,
                                      const std::optional<std::string>& project);

}  // namespace vorn::pty
