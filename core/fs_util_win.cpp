/*
 * Implements the file helpers with the Win32 API and builds the security descriptors that limit an
 * object to the current user. replace writes a temporary file through write_temp and finish_file,
 * and move_into_place then moves it over the destination. For owner-only files and folders, the
 * SID from current_user_sid is put into SDDL text, which from_sddl parses. The resulting
 * descriptor is passed to the creating call, so the object never exists with looser permissions.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cwchar>
#include <iterator>

#include "fs_util.h"
#include "owner_only_win.h"
#include "wide_text.h"
#include "win_error.h"

namespace vorn::core {
namespace {

// Owns a file handle and uses INVALID_HANDLE_VALUE, which CreateFileW returns on failure, to mean
// none. It does not suit handles from calls that signal failure with null.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // The handle is forgotten even when CloseHandle fails, so the destructor cannot close it
    // twice. Closing an empty Handle counts as success.
    bool close() {
        if (!valid()) return true;
        const bool ok = ::CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE h_;
};

Status write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so each call is capped at 1 GiB: a 3 GiB buffer needs at
        // least three calls, and no size is cut short by the cast.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &n, nullptr)) return last_windows_error();
        if (n == 0) return CoreError::io("failed to write whole buffer");
        bytes.remove_prefix(n);
    }
    return {};
}

// Creating a file and moving one report a taken name with different codes, so both are accepted.
bool name_taken(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// CREATE_NEW tests and creates in one step. The share mode of 0 keeps others from opening the file
// until it is closed, and a null `sa` gives it the folder's inherited permissions.
Handle create_new(const fs::path& path, SECURITY_ATTRIBUTES* sa) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link of that name counts as taken, never followed.
    return Handle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, sa, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Writes the file just opened, flushes it to disk and closes it; on failure nothing is left
// at `path`.
Status finish_file(Handle& file, const fs::path& path, std::string_view bytes) {
    // A failed open deletes nothing, since the name may belong to another file.
    if (!file.valid()) return last_windows_error();
    auto fail = [&](CoreError e) -> Status {
        // The handle was opened without delete sharing, so DeleteFileW would fail while it is
        // still open.
        file.close();
        ::DeleteFileW(path.c_str());
        return e;
    };
    if (auto w = write_all(file.get(), bytes); !w) return fail(w.error());
    if (!::FlushFileBuffers(file.get())) return fail(last_windows_error());
    // The file has to be closed before the caller can move it, and a failed close counts as a
    // failed write.
    if (!file.close()) return fail(last_windows_error());
    return {};
}

Result<fs::path> write_temp(const fs::path& dir, const std::wstring& stem, std::string_view bytes,
                            SECURITY_ATTRIBUTES* sa) {
    const fs::path temp = dir / (L"." + stem + wide_from_utf8(temp_file_suffix()));
    Handle file = create_new(temp, sa);
    VORN_TRY(finish_file(file, temp, bytes));
    return temp;
}

// The new file is written, flushed and closed under a temporary name, then moved over the
// old one in one step; any failure before the move leaves the old file as it was.
Status replace(const fs::path& dest, std::string_view bytes, bool owner_only) {
    // Declared out here so that the descriptor outlives the write_temp call, which receives a
    // pointer into it.
    std::optional<OwnerOnly> security;
    if (owner_only) {
        auto made = OwnerOnly::make(false);
        if (!made) return made.error();
        security.emplace(std::move(*made));
    }
    fs::path dir = dest.parent_path();
    // A bare file name has no parent part; the temporary file then goes into the current folder,
    // beside its destination.
    if (dir.empty()) dir = ".";
    auto temp =
        write_temp(dir, dest.filename().wstring(), bytes, security ? security->get() : nullptr);
    if (!temp) return temp.error();
    return move_into_place(*temp, dest);
}

}  // namespace

Result<std::wstring> current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return last_windows_error();
    // The first query passes no buffer and is expected to fail; it serves to learn the size that
    // the second one needs.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    const bool got = ::GetTokenInformation(token, TokenUser, buf.data(), size, &size) != 0;
    // Taken before CloseHandle, which could overwrite the last error.
    const DWORD token_error = ::GetLastError();
    ::CloseHandle(token);
    if (!got) return windows_error(token_error);
    wchar_t* sid = nullptr;
    // The SID pointer leads into `buf`, so the buffer must live until the conversion is done.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid))
        return last_windows_error();
    // The text is copied because the converted string is released with LocalFree just below.
    std::wstring text = sid;
    ::LocalFree(sid);
    return text;
}

// The conversion allocates the descriptor and stores its address in `sa_`, from where it reaches
// the creating calls.
Result<OwnerOnly> OwnerOnly::from_sddl(const std::wstring& sddl) {
    OwnerOnly out;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &out.sa_.lpSecurityDescriptor, nullptr))
        return last_windows_error();
    return out;
}

// OICI lets files and folders made inside a folder inherit the entry; a file has nothing to pass
// on. For a folder the text reads D:P(A;OICI;FA;;;SID), for a file D:P(A;;FA;;;SID).
Result<OwnerOnly> OwnerOnly::make(bool folder) {
    auto sid = current_user_sid();
    if (!sid) return sid.error();
    // Protected: nothing is inherited from the folder above; one entry, full access, the user.
    return from_sddl(std::wstring(L"D:P(A;") + (folder ? L"OICI" : L"") + L";FA;;;" + *sid + L")");
}

Result<OwnerOnly> OwnerOnly::make_object(DWORD access) {
    auto sid = current_user_sid();
    if (!sid) return sid.error();
    // Sixteen characters are enough: "0x", at most eight hex digits of a 32-bit mask and the
    // terminator make eleven.
    wchar_t rights[16];
    std::swprintf(rights, std::size(rights), L"0x%lx", static_cast<unsigned long>(access));
    // The owner too: an elevated process would otherwise make its group the owner.
    return from_sddl(L"O:" + *sid + L"D:P(A;;" + rights + L";;;" + *sid + L")");
}

Result<fs::path> write_temp_file(const fs::path& dir, const std::string& stem,
                                 std::string_view bytes, fs::perms) {
    // The mode argument is ignored, and without a descriptor the file takes the folder's inherited
    // permissions.
    return write_temp(dir, wide_from_utf8(stem), bytes, nullptr);
}

Status move_into_place(const fs::path& temp, const fs::path& dest) {
    // Write-through makes the call return only once the move is on disk. Copying is not allowed,
    // so a move to another volume fails instead of turning into a copy that is not one step.
    if (::MoveFileExW(temp.c_str(), dest.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    const auto e = last_windows_error();
    ::DeleteFileW(temp.c_str());
    return e;
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
    // Full sharing lets other processes write, rename or delete the file while it is being read,
    // so a reader does not block a replacement by refusing access.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD e = ::GetLastError();
        // A missing parent folder counts as a missing file too, just as ENOENT covers both on
        // POSIX.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            return std::optional<std::string>{};
        return windows_error(e);
    }
    std::string data;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        // The error is read before `file` is destroyed, so closing the handle cannot change it.
        if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return last_windows_error();
        if (n == 0) break;
        data.append(buf, n);
    }
    return std::optional<std::string>{std::move(data)};
}

// Windows has no mode bits: the file takes the folder's inherited permissions.
Status write_synced_file(const fs::path& path, std::string_view bytes, fs::perms) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return finish_file(file, path, bytes);
}

Status write_file(const fs::path& path, std::string_view bytes) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_windows_error();
    // This writes in place: a failure part-way leaves the file shortened, unlike atomic_replace. A
    // close error is returned only if the writing went well.
    auto w = write_all(file.get(), bytes);
    if (!file.close() && w) return last_windows_error();
    return w;
}

// Windows has no mode bits to keep: the new file takes the folder's inherited permissions.
Status atomic_replace(const fs::path& path, std::string_view bytes, fs::perms) {
    return replace(path, bytes, false);
}

Status write_owner_only(const fs::path& path, std::string_view bytes) {
    return replace(path, bytes, true);
}

Status create_owner_only_dir(const fs::path& dir) {
    auto security = OwnerOnly::make(true);
    if (!security) return security.error();
    // The descriptor is applied as the folder is created, and an existing folder makes the call
    // fail with its permissions unchanged.
    if (!::CreateDirectoryW(dir.c_str(), security->get())) return last_windows_error();
    return {};
}

Result<bool> create_new_file(const fs::path& path) {
    Handle file = create_new(path, nullptr);
    if (!file.valid()) {
        const DWORD e = ::GetLastError();
        if (name_taken(e)) return false;
        return windows_error(e);
    }
    if (!file.close()) return last_windows_error();
    return true;
}

Result<bool> copy_to_new_file(const fs::path& from, const fs::path& to) {
    // The whole source is read into memory before the target is created, so a failed read leaves
    // no target behind.
    auto bytes = read_file(from);
    if (!bytes) return bytes.error();
    Handle file = create_new(to, nullptr);
    if (!file.valid()) {
        const DWORD e = ::GetLastError();
        if (name_taken(e)) return false;
        return windows_error(e);
    }
    Status w = write_all(file.get(), *bytes);
    // Closing comes before the delete below, which an open handle would block; an earlier write
    // error is kept over a close error.
    if (!file.close() && w) w = last_windows_error();
    if (!w) {
        ::DeleteFileW(to.c_str());
        return w.error();
    }
    return true;
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that is taken.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    // Read at once, before another call can replace it; only a taken name becomes false, and other
    // failures stay errors.
    const DWORD e = ::GetLastError();
    if (name_taken(e)) return false;
    return windows_error(e);
}

}  // namespace vorn::core
