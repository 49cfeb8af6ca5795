/*
 * Locks the opened file's whole range exclusively with LockFileEx and keeps the handle; closing it
 * in the destructor ends the lock.
 */
#include <windows.h>

#include "fs_util.h"
#include "sync_lock.h"

namespace vorn::core {

Result<SyncLock> SyncLock::acquire(const fs::path& config_dir) {
    VORN_TRY(create_dirs(config_dir));
    const fs::path path = config_dir / "sync.lock";
    // Full sharing lets other holders open the file too and then wait in LockFileEx instead of
    // failing here.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return CoreError::os(static_cast<int>(::GetLastError()));
    OVERLAPPED ov{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this call waits until the range is free.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) {
        const auto e = CoreError::os(static_cast<int>(::GetLastError()));
        ::CloseHandle(h);
        return e;
    }
    return SyncLock(reinterpret_cast<std::intptr_t>(h));
}

SyncLock::~SyncLock() {
    if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

}  // namespace vorn::core
