/*
 * Keeps the table of terminal sessions and starts the children behind them. A session enters
 * through open, which checks the bounds, or through insert_session, which does not; write, resize
 * and acknowledge then reach it through with_session, and close takes it out and kills its child.
 * One mutex guards the table, the starts under way and the poisoned flag, which an exception
 * inside a command sets and nothing clears. Spawning and killing run outside that mutex.
 */
#include "sessions.h"

#include <exception>

#include "child_env.h"
#include "remote_shell.h"

namespace vorn::pty {

using core::CoreError;
using core::Result;
using core::Status;

std::uint32_t Sessions::insert_session(std::string label, SessionParts parts) {
    const std::uint32_t id = ++next_id_;
    Session session{std::move(label), std::move(parts)};
    std::unique_lock lock(mutex_);
    // A broken table keeps nothing: the session is dropped (after unlocking), so its terminal
    // closes and the page's later calls for this id fail.
    if (poisoned_) {
        lock.unlock();
        return id;
    }
    sessions_.insert_or_assign(id, std::move(session));
    return id;
}

namespace {

// A session without an ended flag counts as live, so it is neither dropped nor left out of the
// limit.
bool is_live(const Session& s) {
    return !s.parts.ended || !*s.parts.ended;
}

}  // namespace

Result<std::uint32_t> Sessions::open(std::string label,
                                     const std::function<Result<SessionParts>()>& spawn) {
    std::vector<Session> ended;  // dropped after unlocking: dropping closes their terminals
    {
        std::lock_guard lock(mutex_);
        if (poisoned_) return CoreError::message(std::string(poisoned_text));
        // Starts under way hold a place: with 31 live sessions and two windows opening at once,
        // the second counts 31 + 1 = 32 and is refused.
        std::size_t live = starting_.size();
        bool window_live = starting_.contains(label);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            const bool own = it->second.label == label;
            if (is_live(it->second)) {
                ++live;
                window_live = window_live || own;
            } else if (own) {
                // erase gives the next entry, so this branch must skip the ++it below.
                ended.push_back(std::move(it->second));
                it = sessions_.erase(it);
                continue;
            }
            ++it;
        }
        if (window_live) return CoreError::message(std::string(window_has_session_text));
        if (live >= live_limit) return CoreError::message(std::string(too_many_sessions_text));
        starting_.insert(label);
    }
    // Started outside the lock: the other windows' commands never wait for a child to start.
    // A start that throws still gives its place back.
    auto parts = [&] {
        try {
            return spawn();
        } catch (...) {
            std::lock_guard lock(mutex_);
            // Erased by iterator, so exactly one entry goes; erasing by value would take out each
            // equal label.
            starting_.erase(starting_.find(label));
            throw;
        }
    }();
    // A failed start draws no id, so the next session that starts gets the number.
    const std::uint32_t id = parts ? ++next_id_ : 0;
    std::optional<Session> dropped;  // a broken table keeps nothing (as in insert_session)
    // Declared after dropped, so it is released first and a dropped session closes its terminal
    // outside the mutex.
    std::lock_guard lock(mutex_);
    // Must come before label is moved into the session below, since the lookup still needs it.
    starting_.erase(starting_.find(label));
    if (!parts) return parts.error();
    Session session{std::move(label), std::move(*parts)};
    if (poisoned_)
        dropped = std::move(session);
    else
        sessions_.insert_or_assign(id, std::move(session));
    return id;
}

template <typename Op>
Status Sessions::with_session(std::string_view window, std::uint32_t id, Op op) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return CoreError::message(std::string(poisoned_text));
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.label != window)
        return CoreError::message(std::string(closed_text));
    try {
        // op runs with mutex_ held, so it must not call back into the table.
        return op(it->second);
    } catch (const std::exception& e) {
        poisoned_ = true;
        return CoreError::message(e.what());
    } catch (...) {
        poisoned_ = true;
        return CoreError::message(std::string(poisoned_text));
    }
}

Status Sessions::write(std::string_view window, std::uint32_t id, std::string_view data) {
    return with_session(window, id, [&](Session& s) -> Status {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        VORN_TRY(s.parts.writer->write_all({bytes, data.size()}));
        return s.parts.writer->flush();
    });
}

Status Sessions::resize(std::string_view window, std::uint32_t id, std::uint16_t cols,
                        std::uint16_t rows) {
    return with_session(window, id, [&](Session& s) {
        return s.parts.master->resize(
PtySize{rows, cols});
    });
}

Status Sessions::acknowledge(std::string_view window, std::uint32_t id, std::uint64_t bytes) {
    return with_session(window, id, [&](Session& s) -> Status {
        if (s.parts.credit) s.parts.credit->acknowledged(bytes);
        return {};
    });
}

void Sessions::close(std::string_view window, std::uint32_t id) {
    std::optional<Session> removed;
    {
        std::lock_guard lock(mutex_);
        if (poisoned_) return;
        auto it = sessions_.find(id);
        if (it == sessions_.end() || it->second.label != window) return;
        // Moved out of the map, so that the kill and the closing of the terminal happen after
        // unlocking.
        removed = std::move(it->second);
        sessions_.erase(it);
    }
    // The child may have ended already; that is fine.
    (void)removed->parts.killer->kill();
}

void Sessions::close_window_sessions(std::string_view label) {
    // The ids are copied first, because close locks the same mutex and erases from the map; an id
    // that went in between is simply ignored.
    for (std::uint32_t id : window_sessions(label)) close(label, id);
}

std::vector<std::uint32_t> Sessions::window_sessions(std::string_view label) const {
    std::vector<std::uint32_t> ids;
    std::lock_guard lock(mutex_);
    if (poisoned_) return ids;
    // The map is sorted by id and ids count up, which gives the order of opening.
    for (const auto& [id, s] : sessions_)
        if (s.label == label) ids.push_back(id);
    return ids;
}

std::size_t Sessions::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::optional<std::vector<std::string>> session_ssh_args(
    const std::optional<std::string>& project) {
    // With these, ssh gives up on a silent server after about 45 s: three unanswered probes, 15 s
    // apart.
    std::vector<std::string> args = {"-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3"};
    if (!project) {
        args.push_back("vorn");
        return args;
    }
    auto remote = core::remote_project_shell(*project);
    if (!remote) return std::nullopt;
    // ssh gives a remote command no terminal by default, so -t has to ask for one.
    args.insert(args.end(), {"-t", "vorn", *remote});
    return args;
}

std::string session_folder(core::Os os) {
    // As UTF-8, which the pseudo-terminal takes on every platform.
    return core::env_value(os == core::Os::Windows ? "USERPROFILE" : "HOME").value_or("");
}

Result<SessionParts> spawn_session(const std::string& program, const std::vector<std::string>& args,
                                   std::uint16_t cols, std::uint16_t rows, shell::Channel events) {
    PtyCommand command{
        program, args, {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, session_folder()};
    // Both callbacks hold the channel by value, because they are used after this function has
    // returned.
    PtyOutput output;
    // A page that is gone just misses the output.
    output.bytes = [events](std::span<const std::uint8_t> bytes) {
        return events.send_bytes(bytes);
    };
    output.exit = [events](std::optional<std::uint32_t> code) {
        shell::Json message = shell::Json::object();
        if (code)
            message["exit"] = *code;
        else
            message["exit"] = nullptr;
        (void)events.send_json(message);
    };
    return spawn_pty(command, PtySize{rows, cols}, std::move(output));
}

Result<std::uint32_t> term_open(Sessions& sessions, const std::string& label, shell::Channel events,
                                std::uint16_t cols, std::uint16_t rows,
                                const std::optional<std::string>& project) {
    auto args = session_ssh_args(project);
    if (!args) return CoreError::message("`" + *project + "` is not a project folder");
    // Capturing by reference is enough here: open calls spawn before it returns.
    return sessions.open(label, [&] { return spawn_session("ssh", *args, cols, rows, events); });
}

}  // namespace vorn::pty
