// The Windows entry point: arguments arrive as UTF-16 and leave as the UTF-8 the command
// works in, and the console shows UTF-8 output as such.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <vector>

#include "cli.h"
#include "wide_text.h"

int wmain(int argc, wchar_t** argv) {
    ::SetConsoleOutputCP(CP_UTF8);
    // Texts are written byte for byte: no line feed becomes a carriage return and line feed.
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(vorn::core::utf8_from_wide(argv[i]));
    return vorn::cli::run_cli(args);
}
