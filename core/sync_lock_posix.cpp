/*
 * Holds the lock as an exclusive flock on an open descriptor, so closing it in the destructor
 * releases the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "fs_util.h"
#include "sync_lock.h"

namespace vorn::core {

Result<SyncLock> SyncLock::acquire(const fs::path& config_dir) {
    VORN_TRY(create_dirs(config_dir));
    const fs::path path = config_dir / "sync.lock";
    // O_CLOEXEC keeps started programs from inheriting the descriptor; an inherited copy would
    // hold the lock after this holder closes its own.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return CoreError::from_errno();
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Read before close can change errno.
        const auto e = CoreError::from_errno();
        ::close(fd);
        return e;
    }
    return SyncLock(fd);
}

SyncLock::~SyncLock() {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

}  // namespace vorn::core
