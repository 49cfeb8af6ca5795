#pragma once
// One cross-process lock around the operations that change the sync sessions, so the sync
// keeper, a page command and the command-line program never create the same session twice
// or interleave their terminate and create steps.

#include <cstdint>
#include <filesystem>

#include "result.h"

namespace vorn::core {

namespace fs = std::filesystem;

class SyncLock {
  public:
    // Blocks until this holder has the lock `sync.lock` in the configuration folder (created
    // with the folder when missing). Each holder opens its own descriptor, so two threads of
    // one process exclude each other too. Never take it across an elevation prompt.
    static Result<SyncLock> acquire(const fs::path& config_dir);

    SyncLock(SyncLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SyncLock& operator=(SyncLock&&) = delete;
    SyncLock(const SyncLock&) = delete;
    ~SyncLock();

  private:
    explicit SyncLock(std::intptr_t fd) : fd_(fd) {}
    std::intptr_t fd_;  // a descriptor, or a HANDLE on Windows
};

}  // namespace vorn::core
