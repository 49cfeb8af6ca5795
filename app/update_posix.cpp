#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <thread>

#include "child_spawn.h"
#include "text.h"
#include "update.h"
#include "update_files.h"

namespace vorn::app {

namespace {

// The line of curl's standard error that carries the HTTP status, after its own report.
constexpr std::string_view status_mark = "vorn-http-status:";

core::Status write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::CoreError::from_errno();
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// curl's report with the status line taken out, and the status.
void read_report(std::string text, CurlRun& run) {
    const std::size_t mark = text.rfind(status_mark);
    if (mark != std::string::npos) {
        const std::size_t end = std::min(text.find('\n', mark), text.size());
        run.http_code = text.substr(mark + status_mark.size(), end - mark - status_mark.size());
        text.erase(mark, end - mark);
    }
    run.stderr_text = core::trim(text);
}

}  // namespace

void TempFile::close_handle() {
    if (handle_ != none) ::close(static_cast<int>(handle_));
    handle_ = none;
}

void TempFile::reset() {
    close_handle();
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
    path_.clear();
}

core::Result<TempFile> make_download_file(const fs::path& folder) {
    const fs::path path = folder / "download";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return core::CoreError::from_errno();
    TempFile file(path, fd);
    // The mask may have taken bits away, never added any; this makes the mode exact.
    if (::fchmod(fd, 0600) != 0) return core::CoreError::from_errno();
    return file;
}

core::Result<CurlRun> run_curl_into(core::HostSystem&, core::Args args, const TempFile& file,
                                    std::uint64_t limit) {
    // The body comes on standard output and goes into the file through our own handle, so
    // that curl never opens a path and every byte is counted as it arrives.
    args.insert(args.end() - 1, {"--output", "-", "--write-out",
                                 "%{stderr}\n" + std::string(status_mark) + "%{http_code}\n"});
    core::ChildCommand command("curl", args);
    CurlRun run;
    if (command.lookup_error() == ENOENT) {
        run.stderr_text = "curl: not found";
        return run;
    }
    core::ChildStart how;
    how.in = core::ChildStream::Null;
    how.out = how.err = core::ChildStream::Pipe;
    auto started = command.start(how);
    if (!started) return started.error();
    core::Child& child = *started;
    const int out = static_cast<int>(file.handle());
    std::uint64_t kept = 0;
    std::string report;
    std::optional<core::CoreError> failure;
    char buf[65536];
    while (!run.over_limit && !failure && (child.out.get() >= 0 || child.err.get() >= 0)) {
        pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) failure = core::CoreError::from_errno();
            continue;
        }
        for (int i = 0; i < 2 && !run.over_limit && !failure; ++i) {
            core::Fd& from = i == 0 ? child.out : child.err;
            if (from.get() < 0 || !fds[i].revents) continue;
            const ssize_t n = ::read(from.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failure = core::CoreError::from_errno();
            } else if (n == 0) {
                from.reset();
            } else if (i == 1) {
                // curl's report is a few lines; more is not worth keeping.
                if (report.size() < 65536) report.append(buf, static_cast<std::size_t>(n));
            } else if (kept + static_cast<std::uint64_t>(n) > limit) {
                run.over_limit = true;
            } else if (core::Status w = write_all(out, buf, static_cast<std::size_t>(n)); !w) {
                failure = w.error();
            } else {
                kept += static_cast<std::uint64_t>(n);
            }
        }
    }
    if (run.over_limit || failure) ::kill(child.pid, SIGKILL);
    child.out.reset();
    child.err.reset();
    run.exit_code = core::wait_child(child.pid);
    if (failure) return *failure;
    read_report(std::move(report), run);
    return run;
}

HeldFile::~HeldFile() {
    if (handle_ != none) ::close(static_cast<int>(handle_));
}

core::Result<HeldFile> hold_file(TempFile& file) {
    // For reading alone (a program open for writing cannot be started), by a name that must
    // still lead to the very file the bytes went into.
    const int fd = ::open(file.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ELOOP) return core::CoreError::from_errno();
    HeldFile held(fd);
    struct stat opened, written;
    if (fd < 0 || ::fstat(fd, &opened) != 0 ||
        ::fstat(static_cast<int>(file.handle()), &written) != 0 ||
        opened.st_dev != written.st_dev || opened.st_ino != written.st_ino)
        return core::CoreError::message("the update's download was replaced before its check");
    file.close_handle();
    return held;
}

core::Status read_held_pieces(const HeldFile& file,
                              const std::function<void(std::string_view)>& piece) {
    const int fd = static_cast<int>(file.handle());
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::CoreError::from_errno();
        if (n == 0) return {};
        piece(std::string_view(buf, static_cast<std::size_t>(n)));
        at += n;
    }
}

core::Status apply_verified_download(const HeldFile& file, const fs::path& from,
                                     const fs::path& target) {
    const int fd = static_cast<int>(file.handle());
    // The rename goes by name: that name must still be the file that was checked.
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::lstat(from.c_str(), &named) != 0)
        return core::CoreError::from_errno();
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return core::CoreError::message("the update's download was replaced before its install");
    if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return core::CoreError::from_errno();
    std::error_code ec;
    fs::rename(from, target, ec);
    if (ec) return core::CoreError::os(ec.value());
    return {};
}

bool remove_own_folder(const fs::path& folder) {
    struct stat st;
    // Gone, or out of our reach: nothing of ours to remove.
    if (::lstat(folder.c_str(), &st) != 0) return true;
    // A link, a file or another user's folder is not ours, whatever its name.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return true;
    // Links inside are removed themselves, never followed.
    std::error_code ec;
    fs::remove_all(folder, ec);
    return !ec;
}

core::Status start_replacement(const fs::path& program, const std::vector<std::string>& args) {
    auto started =
        core::ChildCommand(program.string(), args, {{wait_pid_env, std::to_string(::getpid())}})
            .start();
    if (!started) return started.error();
    return {};
}

core::Status start_held_replacement(HeldFile, const fs::path& program,
                                    const std::vector<std::string>& args) {
    // It lies in a folder of the user's own, where nobody else can change it.
    return start_replacement(program, args);
}

bool wait_for_previous_instance(std::chrono::milliseconds limit) {
    const char* value = std::getenv(wait_pid_env);
    if (!value) return true;
    const std::string text = value;
    ::unsetenv(wait_pid_env);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 1 || pid == ::getpid())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(::kill(pid, 0) != 0 && errno == ESRCH)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

}  // namespace vorn::app
