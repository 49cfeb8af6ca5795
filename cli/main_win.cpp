// The Windows entry point: arguments arrive as UTF-16 and leave as the UTF-8 the command
// works in, and the console shows UTF-8 output as such while the command runs.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "wide_text.h"

namespace {

// The console's own output code page, which the user's later programs expect to find.
UINT console_output_cp = 0;

void restore_console_output_cp() {
    if (console_output_cp != 0) ::SetConsoleOutputCP(console_output_cp);
}

// Ctrl+C, Ctrl+Break or the console closing end the command without its exit handlers: the
// code page goes back first, then the default handling ends it.
BOOL WINAPI on_console_event(DWORD) {
    restore_console_output_cp();
    return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // 0 without a console: nothing to change or put back.
    console_output_cp = ::GetConsoleOutputCP();
    if (console_output_cp != 0 && console_output_cp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        // Every way out of the command: a return from here and std::exit alike.
        std::atexit(restore_console_output_cp);
        ::SetConsoleCtrlHandler(on_console_event, TRUE);
    } else {
        console_output_cp = 0;
    }
    // Texts are written byte for byte: no line feed becomes a carriage return and line feed.
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vorn::core::utf8_from_wide(argv[i]));
    return vorn::cli::run_cli(args);
}
