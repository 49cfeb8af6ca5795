// The Windows entry point: a windowed program, so no console opens beside it. Arguments
// arrive as UTF-16 and go on as the UTF-8 the app works in; standard error, when the starter
// handed one over, gets its texts byte for byte.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <vector>

#include "engine_settings.h"
#include "run.h"
#include "wide_text.h"

namespace {

bool has_std_handle(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    vorn::shell::forget_engine_debug_settings();
    // Started from Explorer or at sign-in there are no such streams at all.
    if (has_std_handle(STD_OUTPUT_HANDLE)) ::_setmode(1, _O_BINARY);
    if (has_std_handle(STD_ERROR_HANDLE)) ::_setmode(2, _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < __argc; ++i) args.push_back(vorn::core::utf8_from_wide(__wargv[i]));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    vorn::app::run(static_cast<int>(args.size()), argv.data());
}
