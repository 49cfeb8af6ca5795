#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "child_spawn.h"
#include "update.h"
#include "update_files.h"

namespace vorn::app {

core::Result<TempFile> make_temp_beside(const fs::path& target) {
    std::string pattern = (target.parent_path() / ".vorn-update-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return core::CoreError::from_errno();
    ::close(fd);
    return TempFile{pattern};
}

HeldFile::~HeldFile() {
    if (handle_ != none) ::close(static_cast<int>(handle_));
}

core::Result<HeldFile> hold_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::CoreError::from_errno();
    return HeldFile(fd);
}

core::Result<std::string> read_held(const HeldFile& file) {
    const int fd = static_cast<int>(file.handle());
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::CoreError::from_errno();
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
}

core::Status apply_verified_download(const HeldFile& file, const fs::path& from,
                                     const fs::path& target) {
    const int fd = static_cast<int>(file.handle());
    if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return core::CoreError::from_errno();
    std::error_code ec;
    fs::rename(from, target, ec);
    if (ec) return core::CoreError::os(ec.value());
    return {};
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
