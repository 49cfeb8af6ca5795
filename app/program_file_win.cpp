#include <windows.h>

#include <string>

#include "program_file.h"
#include "win_error.h"

namespace vorn::app {

core::Result<std::filesystem::path> running_program_file() {
    // A path longer than the buffer comes back cut to its size: try again with more room.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return core::last_windows_error();
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace vorn::app
