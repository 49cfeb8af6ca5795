#include <windows.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "child_env.h"
#include "child_spawn_win.h"
#include "fs_util.h"
#include "path_text.h"
#include "text.h"
#include "update.h"
#include "update_files.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::app {

void TempFile::close_handle() {
    handle_ = none;
}

void TempFile::reset() {
    close_handle();
    if (path_.empty()) return;
    ::DeleteFileW(path_.c_str());
    path_.clear();
}

core::Result<TempFile> make_download_file(const fs::path& folder) {
    // New, never through a link; the folder's owner-only access list is its own.
    const fs::path path = folder / "download";
    auto made = core::create_new_file(path);
    if (!made) return made.error();
    if (!*made) return core::windows_error(ERROR_FILE_EXISTS);
    return TempFile(path, TempFile::none);
}

core::Result<CurlRun> run_curl_into(core::HostSystem& host, core::Args args, const TempFile& file,
                                    std::uint64_t limit) {
    // curl writes the file by its name, in a folder nobody else may enter. Windows carries a
    // curl that stops a download at --max-filesize also when its size is not announced; the
    // size is checked here too, for one that does not.
    args.insert(args.end() - 1,
                {"--output", core::utf8_from_path(file.path()), "--write-out", "%{http_code}"});
    auto ran = host.run_output("curl", args, std::nullopt);
    if (!ran) return ran.error();
    CurlRun run;
    run.exit_code = ran->exit_code;
    run.stderr_text = core::trim(ran->stderr_text);
    run.http_code = core::trim(ran->stdout_text);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(file.path().c_str(), GetFileExInfoStandard, &data))
        run.over_limit = ((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow) > limit;
    return run;
}

HeldFile::~HeldFile() {
    if (handle_ != none) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

core::Result<HeldFile> hold_file(TempFile& file) {
    // Others may read it (the start of the program does) but not write, rename or delete it;
    // and no writer opened before us may still hold it, or this open fails. DELETE lets us
    // rename it ourselves through this handle.
    HANDLE held =
        ::CreateFileW(file.path().c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE) return core::last_windows_error();
    return HeldFile(reinterpret_cast<std::intptr_t>(held));
}

core::Status read_held_pieces(const HeldFile& file,
                              const std::function<void(std::string_view)>& piece) {
    const HANDLE h = reinterpret_cast<HANDLE>(file.handle());
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return core::last_windows_error();
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return core::last_windows_error();
        if (n == 0) return {};
        piece(std::string_view(buf, n));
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

namespace {

bool is_link(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes what `folder` holds and then the folder itself; a link (a junction, a symbolic
// link) is removed as itself, never entered. False when something stayed.
bool remove_tree(const fs::path& folder) {
    bool all_gone = true;
    WIN32_FIND_DATAW entry{};
    const fs::path pattern = folder / L"*";
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const fs::path path = folder / name;
            const DWORD attributes = entry.dwFileAttributes;
            bool gone = false;
            if (is_link(attributes)) {
                gone = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                               : ::DeleteFileW(path.c_str());
            } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                gone = remove_tree(path);
            } else {
                if (attributes & FILE_ATTRIBUTE_READONLY)
                    ::SetFileAttributesW(path.c_str(),
                                         attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
                gone = ::DeleteFileW(path.c_str());
            }
            if (!gone) all_gone = false;
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    return ::RemoveDirectoryW(folder.c_str()) && all_gone;
}

// Which file a handle has open: its volume and its number there.
std::optional<std::tuple<DWORD, DWORD, DWORD>> file_id(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
    return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

core::WinHandle open_reading(const fs::path& path, DWORD share) {
    return core::WinHandle(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
}

core::CoreError changed(const fs::path& program) {
    return core::CoreError::message(core::utf8_from_path(program) +
                                    " changed after it was checked");
}

// An installer reads its own file while it runs, opening it for reading and sharing reading
// alone: that open fails while any handle that may delete or write the file is open, the hold
// that moved the download into place among them. So the program starts under a hold that only
// reads, taken over from that one with no moment in which anyone could write the file: a
// second hold that denies writing but lets the first one's delete access be bridges the two,
// and the new hold is the same file (anybody who renamed it meanwhile is seen) and opens only
// once nobody else may write, rename or delete it.
core::Result<core::WinHandle> reading_hold(HeldFile file, const fs::path& program) {
    const auto id = file_id(reinterpret_cast<HANDLE>(file.handle()));
    if (!id) return core::last_windows_error();
    const core::WinHandle bridge = open_reading(program, FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (!bridge) return core::last_windows_error();
    if (file_id(bridge.get()) != id) return changed(program);
    {
        // The first hold goes: nobody may write the file meanwhile, and whoever opened it
        // for deleting holds it still when the reading hold is asked for.
        const HeldFile first = std::move(file);
    }
    core::WinHandle held = open_reading(program, FILE_SHARE_READ);
    if (!held) return core::last_windows_error();
    if (file_id(held.get()) != id) return changed(program);
    return held;
}

core::Status start_program(const fs::path& program, const std::vector<std::string>& args,
                           std::vector<HANDLE> held) {
    // By its full path, never looked up.
    core::ChildCommand command(core::utf8_from_path(program), args,
                               {{wait_pid_env, std::to_string(::GetCurrentProcessId())}});
    core::ChildStart how;
    // None of our standard handles and no console of ours: the new process outlives this one.
    how.flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    how.held = std::move(held);
    const core::Child child = command.start(how);
    if (child.error)
        return core::CoreError::message("cannot start " + core::utf8_from_path(program) + ": " +
                                        core::windows_error(child.error).text());
    return {};
}

}  // namespace

bool remove_own_folder(const fs::path& folder) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    // Gone, or out of our reach: nothing of ours to remove.
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // A link or a file is not ours, whatever its name.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || is_link(attributes)) return true;
    return remove_tree(folder);
}

core::Status start_replacement(const fs::path& program, const std::vector<std::string>& args) {
    return start_program(program, args, {});
}

core::Status start_held_replacement(HeldFile file, const fs::path& program,
                                    const std::vector<std::string>& args) {
    auto held = reading_hold(std::move(file), program);
    if (!held) return held.error();
    return start_program(program, args, {held->get()});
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
