// Stand-in for the app's installer in the update tests. First it looks at its own file as an
// installer made by NSIS depends on it: such an installer reads its payload from its own file
// as it runs, opening it for reading and sharing reading alone, so that open must succeed, and
// nobody may change the file meanwhile. Then it writes its whole command line, the
// VORN_WAIT_PID it was given ("unset" when none), its own process id and what it found of its
// file ("read=ok write=refused rename=refused" when held as it must be) as four lines to the
// file VORN_INSTALLER_LOG names, through a file beside it renamed into place, so a reader never
// sees half of it, and ends 0.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "wide_text.h"

namespace {

std::string refused_or_not(bool done) {
    return done ? "allowed" : "refused";
}

std::string own_file() {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "unknown";
    const HANDLE read =
        ::CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const std::string reading = read != INVALID_HANDLE_VALUE
                                    ? "ok"
                                    : "refused (error " + std::to_string(::GetLastError()) + ")";
    if (read != INVALID_HANDLE_VALUE) ::CloseHandle(read);
    const HANDLE write =
        ::CreateFileW(self, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (write != INVALID_HANDLE_VALUE) ::CloseHandle(write);
    const std::wstring moved = std::wstring(self) + L".moved";
    const bool renamed = ::MoveFileW(self, moved.c_str()) != 0;
    // Put back, so the test sees the folder as the app left it.
    if (renamed) ::MoveFileW(moved.c_str(), self);
    return "read=" + reading + " write=" + refused_or_not(write != INVALID_HANDLE_VALUE) +
           " rename=" + refused_or_not(renamed);
}

}  // namespace

int wmain() {
    // Before anything else, while the app that started it may still be ending.
    const std::string own = own_file();
    const wchar_t* log = ::_wgetenv(L"VORN_INSTALLER_LOG");
    if (!log) return 0;
    const wchar_t* pid = ::_wgetenv(L"VORN_WAIT_PID");
    const std::wstring partial = std::wstring(log) + L".partial";
    {
        std::ofstream out(std::filesystem::path(partial), std::ios::binary | std::ios::trunc);
        out << vorn::core::utf8_from_wide(::GetCommandLineW()) << '\n'
            << (pid ? vorn::core::utf8_from_wide(pid) : std::string("unset")) << '\n'
            << ::GetCurrentProcessId() << '\n'
            << own << '\n';
    }
    return ::MoveFileExW(partial.c_str(), log, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
