#include <windows.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "child_env.h"
#include "path_text.h"
#include "update.h"
#include "update_files.h"
#include "wide_text.h"
#include "win_error.h"
#include "windows_command_line.h"

namespace vorn::app {

core::Result<TempFile> make_temp_beside(const fs::path& target) {
    wchar_t name[MAX_PATH];
    // Creates the file under a name no other file in the folder has.
    if (::GetTempFileNameW(target.parent_path().c_str(), L"vup", 0, name) == 0)
        return core::CoreError::os(static_cast<int>(::GetLastError()));
    return TempFile{fs::path(name)};
}

HeldFile::~HeldFile() {
    if (handle_ != none) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

core::Result<HeldFile> hold_file(const fs::path& path) {
    // Others may read it (the start of the program does) but not write, rename or delete it;
    // and no writer opened before us may still hold it, or this open fails. DELETE lets us
    // rename it ourselves through this handle.
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return core::last_windows_error();
    return HeldFile(reinterpret_cast<std::intptr_t>(file));
}

core::Result<std::string> read_held(const HeldFile& file) {
    const HANDLE h = reinterpret_cast<HANDLE>(file.handle());
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return core::last_windows_error();
    std::string bytes;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return core::last_windows_error();
        if (n == 0) return bytes;
        bytes.append(buf, n);
    }
}

core::Status apply_verified_download(const HeldFile& file, const fs::path&,
                                     const fs::path& target) {
    // Renamed through the held handle: a rename by name would need the file let go first.
    const std::wstring name = target.wstring();
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), info->FileNameLength);
    if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(file.handle()), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())))
        return core::last_windows_error();
    return {};
}

core::Status start_replacement(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<core::EnvChange> changes = core::child_environment();
    changes.emplace_back(wait_pid_env, std::to_string(::GetCurrentProcessId()));
    const std::vector<std::string> env =
        core::apply_environment(core::current_environment(), changes);
    std::wstring block = core::environment_block(env);
    // By its full path and without a shell: the first word of the line is only what the
    // program reads as its own name.
    const std::wstring path = program.wstring();
    std::wstring line =
        core::wide_from_utf8(core::windows_command_line(core::utf8_from_path(program), args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Nothing of ours is inherited, not even a console: the new process outlives this one.
    if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                          block.data(), nullptr, &si, &pi))
        return core::CoreError::message("cannot start " + core::utf8_from_path(program) + ": " +
                                        core::last_windows_error().text());
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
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
