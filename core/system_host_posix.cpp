#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "child_spawn.h"
#include "resolve_names.h"
#include "system_host.h"
#include "system_host_capture.h"
#include "text.h"

namespace vorn::core {
namespace {

using std::chrono::steady_clock;

using detail::TimeLimit;

// Ends a late child and whatever it started in its process group.
CoreError end_late(pid_t pid, const TimeLimit& limit) {
    ::kill(-pid, SIGKILL);
    wait_child(pid);
    return CoreError::message(limit.late);
}

// The child's exit code, waiting no later than the limit's deadline (nullopt past it).
std::optional<int> wait_child_until(pid_t pid, const TimeLimit& limit) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return exit_code_of(status);
        if (r < 0 && errno != EINTR) return -1;
        if (limit.over()) return std::nullopt;
        // Its outputs are closed, so there is nothing to poll on but the time.
        ::poll(nullptr, 0, std::min(static_cast<int>(limit.wait_ms(60000)), 10));
    }
}

}  // namespace

namespace detail {

Result<CommandOutput> capture(const std::string& program, const Args& args,
                              const std::optional<std::string>& input,
                              const std::optional<TimeLimit>& limit) {
    ChildCommand command(program, args);
    if (command.lookup_error() == ENOENT)
        return CommandOutput{"", program + ": not found", false, -1};
    ChildStart how;
    how.in = input ? ChildStream::Pipe : ChildStream::Null;
    how.out = how.err = ChildStream::Pipe;
    // With a limit, a group of its own, so a late child's children end with it.
    how.own_group = limit.has_value();
    auto started = command.start(how);
    if (!started) return started.error();
    Child& child = *started;
    const pid_t pid = child.pid;

    // Feed standard input and drain both outputs in one loop, so a child that writes a lot
    // before reading everything (or the other way round) never stalls either side.
    std::string out_bytes, err_bytes;
    std::size_t written = 0;
    if (input) ::fcntl(child.in.get(), F_SETFL, O_NONBLOCK);
    if (input && input->empty()) child.in.reset();
    std::optional<CoreError> failure;
    char buf[65536];
    while (child.out.get() >= 0 || child.err.get() >= 0 || child.in.get() >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (child.in.get() >= 0) {
            idx_in = n;
            fds[n++] = {child.in.get(), POLLOUT, 0};
        }
        if (child.out.get() >= 0) {
            idx_out = n;
            fds[n++] = {child.out.get(), POLLIN, 0};
        }
        if (child.err.get() >= 0) {
            idx_err = n;
            fds[n++] = {child.err.get(), POLLIN, 0};
        }
        const int ready = ::poll(fds, n, limit ? static_cast<int>(limit->wait_ms(60000)) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            failure = CoreError::from_errno();
            break;
        }
        if (ready == 0 || (limit && limit->over())) return end_late(pid, *limit);
        if (idx_in >= 0 && fds[idx_in].revents) {
            const ssize_t w =
                ::write(child.in.get(), input->data() + written, input->size() - written);
            if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
                // try again on the next round
            } else if (w < 0) {
                failure = CoreError::from_errno();
                break;
            } else if (w == 0) {
                failure = CoreError::io("failed to write whole buffer");
                break;
            } else {
                written += static_cast<std::size_t>(w);
                if (written == input->size()) child.in.reset();
            }
        }
        for (auto [idx, fd, sink] : {std::tuple{idx_out, &child.out, &out_bytes},
                                     std::tuple{idx_err, &child.err, &err_bytes}}) {
            if (idx < 0 || !fds[idx].revents) continue;
            const ssize_t r = ::read(fd->get(), buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                failure = CoreError::from_errno();
                break;
            }
            if (r == 0)
                fd->reset();
            else
                sink->append(buf, static_cast<std::size_t>(r));
        }
        if (failure) break;
    }
    if (failure) {
        child.in.reset();
        child.out.reset();
        child.err.reset();
        ::kill(pid, SIGKILL);
        wait_child(pid);
        return *failure;
    }
    std::optional<int> waited = limit ? wait_child_until(pid, *limit) : wait_child(pid);
    if (!waited) return end_late(pid, *limit);
    const int code = *waited;
    if (code < 0) return CoreError::from_errno();
    return CommandOutput{decode_utf8_lossy(out_bytes), decode_utf8_lossy(err_bytes), code == 0,
                         code};
}

}  // namespace detail

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

SystemHost::SystemHost() {
    ignore_sigpipe();
}

Result<bool> SystemHost::run_status(const std::string& program, const Args& args) {
    auto child = ChildCommand(program, args).start();
    if (!child) return child.error();
    const int code = wait_child(child->pid);
    if (code < 0) return CoreError::from_errno();
    return code == 0;
}

Status SystemHost::start_detached(const std::string& program, const Args& args) {
    auto child = ChildCommand(program, args).start();
    if (!child) return child.error();
    // Nobody looks at its end, but it must be collected.
    try {
        std::thread([pid = child->pid] { (void)wait_child(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until we end; it has started all the same.
    }
    return {};
}

std::vector<std::string> SystemHost::resolve_host(const std::string& name) {
    return detail::resolve_with_system_resolver(name);
}

CoreError program_not_found() {
    return CoreError::os(ENOENT);
}

}  // namespace vorn::core
