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

core::Status make_executable_and_sync(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::CoreError::from_errno();
    const bool ok = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok) return core::CoreError::os(saved);
    return {};
}

core::Status start_replacement(const fs::path& program, const std::vector<std::string>& args) {
    auto started =
        core::ChildCommand(program.string(), args, {{wait_pid_env, std::to_string(::getpid())}})
            .start();
    if (!started) return started.error();
    return {};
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
