#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "child_spawn.h"
#include "pty.h"
#include "session_end.h"

namespace vorn::pty {

namespace {

using core::CoreError;
using core::Fd;
using core::Result;
using core::Status;

// Process descriptors through the system calls themselves: this libc's header declares them
// without C linkage.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

int set_window_size(int master, PtySize size) {
    const PtySize usable = usable_size(size);
    winsize ws{};
    ws.ws_row = usable.rows;
    ws.ws_col = usable.cols;
    return ::ioctl(master, TIOCSWINSZ, &ws);
}

void signal_event(int efd) {
    const std::uint64_t one = 1;
    ssize_t n;
    do n = ::write(efd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

// The controlling side, the event that wakes its thread (to stop, to write, to read on) and
// the input waiting for it; the descriptors close when the last of the session's handles and
// the thread let go.
struct PtyFile {
    Fd master;
    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> stop{false};
    InputQueue input;
    void poke() { signal_event(wake.get()); }
};

// Held by the session's master and writer only: when both are dropped, the thread stops and
// with it the last use of the controlling side.
struct SessionHold {
    std::shared_ptr<PtyFile> file;
    SessionHold() = default;
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;
    ~SessionHold() {
        if (!file) return;
        file->stop = true;
        file->poke();
    }
};

class Master final : public PtyMaster {
  public:
    explicit Master(std::shared_ptr<SessionHold> hold) : hold_(std::move(hold)) {}
    Status resize(PtySize size) override {
        if (set_window_size(hold_->file->master.get(), size) != 0) return CoreError::from_errno();
        return {};
    }

  private:
    std::shared_ptr<SessionHold> hold_;
};

std::unique_ptr<PtyWriter> make_writer(const std::shared_ptr<SessionHold>& hold) {
    PtyFile* file = hold->file.get();
    return std::make_unique<QueuedWriter>(std::shared_ptr<InputQueue>(hold, &file->input),
                                          [file] { file->poke(); });
}

// The child as the killer and the exit watcher share it. The process descriptor keeps its
// signals from ever reaching another process that got the same id after the child was reaped.
struct ChildControl {
    pid_t pid = -1;
    Fd pidfd;
    Fd kill_event{::eventfd(0, EFD_CLOEXEC)};
};

class Killer final : public PtyKiller {
  public:
    explicit Killer(std::shared_ptr<ChildControl> child) : child_(std::move(child)) {}
    Status kill() override {
        if (pidfd_signal(child_->pidfd.get(), SIGHUP) != 0) return CoreError::from_errno();
        signal_event(child_->kill_event.get());
        return {};
    }

  private:
    std::shared_ptr<ChildControl> child_;
};

void drain_eventfd(int fd) {
    std::uint64_t count;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

// Hands the terminal what input it takes now. A terminal that fails a write will never take
// more: its input is dropped.
void write_input(PtyFile& file) {
    bool failed = false;
    // One write a turn: the queue's lock is never held for longer than that, so typing on
    // the UI thread never waits behind a child that reads as fast as we write.
    file.input.drain([&](std::span<const std::uint8_t> bytes) -> std::size_t {
        ssize_t n;
        do n = ::write(file.master.get(), bytes.data(), bytes.size());
        while (n < 0 && errno == EINTR);
        if (n > 0) return static_cast<std::size_t>(n);
        if (!(n < 0 && errno == EAGAIN)) failed = true;
        return 0;
    });
    if (failed) file.input.close();
}

// The session's own thread: reads the output while the page keeps up with it, and writes
// the input as the terminal takes it; it never waits on anything but poll.
void pty_io(std::shared_ptr<PtyFile> file, std::shared_ptr<OutputCredit> credit,
            std::shared_ptr<SessionEnd> end, PtyOutput output) {
    std::vector<std::uint8_t> buffer(read_chunk);
    while (!file->stop) {
        const bool reading = credit->may_read();
        const bool writing = !file->input.empty();
        const short events = static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0));
        // A hung-up terminal is reported whatever is asked; unwatched, it cannot spin us.
        pollfd fds[2] = {{events ? file->master.get() : -1, events, 0},
                         {file->wake.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) drain_eventfd(file->wake.get());
        if (file->stop) break;
        const short got = fds[0].revents;
        if (writing && (got & (POLLOUT | POLLERR | POLLHUP))) write_input(*file);
        if (!reading || !(got & (POLLIN | POLLERR | POLLHUP))) continue;
        // The terminal hands out a few kilobytes a read: what is there now goes out as one
        // chunk of up to the whole buffer.
        std::size_t filled = 0;
        bool ended = false;
        while (filled < buffer.size()) {
            const ssize_t n =
                ::read(file->master.get(), buffer.data() + filled, buffer.size() - filled);
            if (n > 0) {
                filled += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EIO: the child side's last holder has gone and everything was read.
            ended = !(n < 0 && errno == EAGAIN);
            break;
        }
        if (filled > 0 && !end->forward(output.bytes, *credit, {buffer.data(), filled})) break;
        if (ended) break;
    }
    end->drained();
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    while (true) {
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

std::optional<std::uint32_t> wait_child(ChildControl& child) {
    pollfd fds[2] = {{child.pidfd.get(), POLLIN, 0}, {child.kill_event.get(), POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) {
            // Asked to end: the hang-up was sent; a child that ignores it is killed.
            if (!wait_readable(child.pidfd.get(), static_cast<int>(hangup_grace.count())))
                (void)pidfd_signal(child.pidfd.get(), SIGKILL);
            break;
        }
    }
    const int code = core::wait_child(child.pid);
    if (code < 0) return std::nullopt;
    return static_cast<std::uint32_t>(code);
}

void pty_exit_watcher(std::shared_ptr<ChildControl> child, std::weak_ptr<PtyFile> weak_file,
                      std::shared_ptr<OutputCredit> credit, std::shared_ptr<SessionEnd> end,
                      std::shared_ptr<std::atomic<bool>> ended, PtyOutput output) {
    const std::optional<std::uint32_t> code = wait_child(*child);
    // The page may open the next session as soon as it hears of this one's end.
    *ended = true;
    // Nobody is left to read what was typed.
    if (auto file = weak_file.lock()) file->input.close();
    end->finish(output.exit, *credit, code);
}

Result<std::string> child_side_name(int master) {
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return CoreError::from_errno();
    char name[128];
    if (const int e = ::ptsname_r(master, name, sizeof name); e != 0) return CoreError::os(e);
    return std::string(name);
}

}  // namespace

Result<SessionParts> spawn_pty(const PtyCommand& command, PtySize size, PtyOutput output) {
    auto file = std::make_shared<PtyFile>();
    file->master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (file->master.get() < 0 || file->wake.get() < 0) return CoreError::from_errno();
    // Never waits: a child that does not read cannot hold up whoever types.
    const int fl = ::fcntl(file->master.get(), F_GETFL);
    if (fl < 0 || ::fcntl(file->master.get(), F_SETFL, fl | O_NONBLOCK) != 0)
        return CoreError::from_errno();
    auto child_side = child_side_name(file->master.get());
    if (!child_side) return child_side.error();
    if (set_window_size(file->master.get(), size) != 0) return CoreError::from_errno();
    {
        // Held until the session is handed over, so the reader never sees the child side
        // closed (a hang-up) before the child has opened it.
        Fd child_hold(::open(child_side->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (child_hold.get() < 0) return CoreError::from_errno();
        // Found as every other child is: on the PATH the child itself gets.
        auto started = core::ChildCommand(command.program, command.args, command.env)
                           .start({.cwd = command.cwd, .terminal = *child_side});
        if (!started)
            return CoreError::message("cannot start " + command.program + ": " +
                                      started.error().text());
        const pid_t pid = started->pid;
        auto child = std::make_shared<ChildControl>();
        child->pid = pid;
        child->pidfd.reset(open_pidfd(pid));
        // A session that cannot be completed takes its child with it, reaped here.
        const auto kill_and_reap = [&] {
            if (child->pidfd.get() >= 0)
                (void)pidfd_signal(child->pidfd.get(), SIGKILL);
            else
                ::kill(pid, SIGKILL);
            (void)core::wait_child(pid);
        };
        if (child->pidfd.get() < 0 || child->kill_event.get() < 0) {
            const CoreError error = CoreError::from_errno();
            kill_and_reap();
            return error;
        }

        auto hold = std::make_shared<SessionHold>();
        hold->file = file;
        // Only the session and its thread hold the terminal open: when both let go, it closes
        // and the child hears the hang-up.
        auto credit = std::make_shared<OutputCredit>([weak = std::weak_ptr<PtyFile>(file)] {
            if (auto f = weak.lock()) f->poke();
        });
        auto ended = std::make_shared<std::atomic<bool>>(false);
        SessionParts parts{std::make_unique<Master>(hold), make_writer(hold),
                           std::make_unique<Killer>(child), credit, ended};
        auto end = std::make_shared<SessionEnd>();
        try {
            std::thread(pty_io, file, credit, end, output).detach();
        } catch (const std::system_error& e) {
            // Without its reader the session could never end: the child goes too.
            kill_and_reap();
            return CoreError::message(std::string("cannot start the terminal's reader: ") +
                                      e.what());
        }
        try {
            std::thread(pty_exit_watcher, child, std::weak_ptr<PtyFile>(file), credit, end, ended,
                        std::move(output))
                .detach();
        } catch (const std::system_error& e) {
            kill_and_reap();
            return CoreError::message(std::string("cannot start the terminal's exit watcher: ") +
                                      e.what());
        }
        return parts;
    }
}

}  // namespace vorn::pty
