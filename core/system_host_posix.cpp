#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include "text.h"

namespace vorn::core {
namespace {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int* out() { return &fd_; }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        *read.out() = fds[0];
        *write.out() = fds[1];
        return true;
    }
};

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_code_of(status);
}

using std::chrono::steady_clock;

// A run that may not last past `deadline`; `late` is its failure's text.
struct TimeLimit {
    steady_clock::time_point deadline;
    const std::string& late;

    // What poll may wait now, in milliseconds; 0 once the time is up.
    int poll_wait() const {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
        return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
    }
    bool over() const { return steady_clock::now() >= deadline; }
};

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
        ::poll(nullptr, 0, std::min(limit.poll_wait(), 10));
    }
}

std::vector<char*> make_argv(const std::string& program, const Args& args,
                             std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

SystemHost::SystemHost() {
    ignore_sigpipe();
}

namespace {

Result<CommandOutput> capture(const std::string& program, const Args& args,
                              const std::optional<std::string>& input,
                              const std::optional<TimeLimit>& limit) {
    Pipe in, out, err;
    if (!out.open() || !err.open()) return CoreError::from_errno();
    if (input && !in.open()) return CoreError::from_errno();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);

    SpawnAttr attr;
    if (limit) {
        // A group of its own, so a late child's children end with it.
        short flags = 0;
        posix_spawnattr_getflags(&attr.attr, &flags);
        posix_spawnattr_setflags(&attr.attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
        posix_spawnattr_setpgroup(&attr.attr, 0);
    }
    ChildEnv env;
    std::vector<std::string> storage;
    auto argv = make_argv(program, args, storage);
    const ProgramLookup found = env.find(program);
    if (found.error == ENOENT) {
        posix_spawn_file_actions_destroy(&actions);
        return CommandOutput{"", program + ": not found", false, -1};
    }
    pid_t pid = -1;
    const int rc = found.error ? found.error
                               : ::posix_spawn(&pid, found.path.c_str(), &actions, &attr.attr,
                                               argv.data(), env.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return CoreError::os(rc);
    in.read.reset();
    out.write.reset();
    err.write.reset();

    // Feed standard input and drain both outputs in one loop, so a child that writes a lot
    // before reading everything (or the other way round) never stalls either side.
    std::string out_bytes, err_bytes;
    std::size_t written = 0;
    if (input) ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    if (input && input->empty()) in.write.reset();
    std::optional<CoreError> failure;
    char buf[65536];
    while (out.read.get() >= 0 || err.read.get() >= 0 || in.write.get() >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (in.write.get() >= 0) {
            idx_in = n;
            fds[n++] = {in.write.get(), POLLOUT, 0};
        }
        if (out.read.get() >= 0) {
            idx_out = n;
            fds[n++] = {out.read.get(), POLLIN, 0};
        }
        if (err.read.get() >= 0) {
            idx_err = n;
            fds[n++] = {err.read.get(), POLLIN, 0};
        }
        const int ready = ::poll(fds, n, limit ? limit->poll_wait() : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            failure = CoreError::from_errno();
            break;
        }
        if (ready == 0 || (limit && limit->over())) return end_late(pid, *limit);
        if (idx_in >= 0 && fds[idx_in].revents) {
            const ssize_t w =
                ::write(in.write.get(), input->data() + written, input->size() - written);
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
                if (written == input->size()) in.write.reset();
            }
        }
        for (auto [idx, fd, sink] : {std::tuple{idx_out, &out.read, &out_bytes},
                                     std::tuple{idx_err, &err.read, &err_bytes}}) {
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
        in.write.reset();
        out.read.reset();
        err.read.reset();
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

}  // namespace

Result<CommandOutput> SystemHost::run_output(const std::string& program, const Args& args,
                                             const std::optional<std::string>& input) {
    return capture(program, args, input, std::nullopt);
}

Result<CommandOutput> SystemHost::run_output_within(const std::string& program, const Args& args,
                                                    const std::optional<std::string>& input,
                                                    std::chrono::milliseconds limit,
                                                    const std::string& late) {
    return capture(program, args, input, TimeLimit{steady_clock::now() + limit, late});
}

Result<bool> SystemHost::run_status(const std::string& program, const Args& args) {
    SpawnAttr attr;
    ChildEnv env;
    std::vector<std::string> storage;
    auto argv = make_argv(program, args, storage);
    const ProgramLookup found = env.find(program);
    pid_t pid = -1;
    const int rc = found.error ? found.error
                               : ::posix_spawn(&pid, found.path.c_str(), nullptr, &attr.attr,
                                               argv.data(), env.envp());
    if (rc != 0) return CoreError::os(rc);
    const int code = wait_child(pid);
    if (code < 0) return CoreError::from_errno();
    return code == 0;
}

Status SystemHost::start_detached(const std::string& program, const Args& args) {
    SpawnAttr attr;
    ChildEnv env;
    std::vector<std::string> storage;
    auto argv = make_argv(program, args, storage);
    const ProgramLookup found = env.find(program);
    pid_t pid = -1;
    const int rc = found.error ? found.error
                               : ::posix_spawn(&pid, found.path.c_str(), nullptr, &attr.attr,
                                               argv.data(), env.envp());
    if (rc != 0) return CoreError::os(rc);
    // Nobody looks at its end, but it must be collected.
    try {
        std::thread([pid] { (void)wait_child(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until we end; it has started all the same.
    }
    return {};
}

void SystemHost::sleep(Duration d) {
    timespec ts{static_cast<time_t>(d.seconds), static_cast<long>(d.nanoseconds)};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::vector<std::string> SystemHost::resolve_host(const std::string& name) {
    return detail::resolve_with_system_resolver(name);
}

}  // namespace vorn::core
