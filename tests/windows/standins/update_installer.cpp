// Stand-in for the app's installer in the update tests: writes its whole command line, the
// VORN_WAIT_PID it was given ("unset" when none) and its own process id as three lines to the
// file VORN_INSTALLER_LOG names, through a file beside it renamed into place, so a reader never
// sees half of it, and ends 0.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "wide_text.h"

int wmain() {
    const wchar_t* log = ::_wgetenv(L"VORN_INSTALLER_LOG");
    if (!log) return 0;
    const wchar_t* pid = ::_wgetenv(L"VORN_WAIT_PID");
    const std::wstring partial = std::wstring(log) + L".partial";
    {
        std::ofstream out(std::filesystem::path(partial), std::ios::binary | std::ios::trunc);
        out << vorn::core::utf8_from_wide(::GetCommandLineW()) << '\n'
            << (pid ? vorn::core::utf8_from_wide(pid) : std::string("unset")) << '\n'
            << ::GetCurrentProcessId() << '\n';
    }
    return ::MoveFileExW(partial.c_str(), log, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
