#include <windows.h>

#include <charconv>
#include <string>

#include "child_env.h"
#include "update.h"
#include "update_files.h"
#include "wide_text.h"

namespace vorn::app {

core::Result<TempFile> make_temp_beside(const fs::path& target) {
    wchar_t name[MAX_PATH];
    // Creates the file under a name no other file in the folder has.
    if (::GetTempFileNameW(target.parent_path().c_str(), L"vup", 0, name) == 0)
        return core::CoreError::os(static_cast<int>(::GetLastError()));
    return TempFile{fs::path(name)};
}

core::Status make_executable_and_sync(const fs::path& path) {
    // Any file may be run here; only its bytes must reach the disk first.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return core::CoreError::os(static_cast<int>(::GetLastError()));
    const bool ok = ::FlushFileBuffers(file) != 0;
    const DWORD saved = ::GetLastError();
    ::CloseHandle(file);
    if (!ok) return core::CoreError::os(static_cast<int>(saved));
    return {};
}

core::Status start_replacement(const fs::path&, const std::vector<std::string>&) {
    return core::CoreError::message(
        "on Windows vorn is updated by its installer; download the new version and run it");
}

bool wait_for_previous_instance(std::chrono::milliseconds limit) {
    const auto value = core::env_value(wait_pid_env);
    if (!value) return true;
    ::SetEnvironmentVariableW(core::wide_from_utf8(wait_pid_env).c_str(), nullptr);
    DWORD pid = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), pid);
    if (ec != std::errc() || end != value->data() + value->size() || pid == 0 ||
        pid == ::GetCurrentProcessId())
        return true;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Gone already (or never ours to wait for).
    if (!process) return true;
    const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    ::CloseHandle(process);
    return waited == WAIT_OBJECT_0;
}

}  // namespace vorn::app
