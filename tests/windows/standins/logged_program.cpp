// Stand-in for tailscale, ssh, mutagen, wt and powershell on Windows, built once for each as
// VORN_STANDIN (its name) with VORN_STANDIN_VAR (the same in capitals): appends the name and
// each argument, tab-separated, as a line to the file VORN_STANDIN_LOG names; when
// VORN_<VAR>_INPUT names a file, copies its whole standard input there; then prints the files
// VORN_<VAR>_OUTPUT and VORN_<VAR>_ERRORS name (when set) on standard output and standard
// error and ends with the status VORN_<VAR>_STATUS gives (0 when unset).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "wide_text.h"

#define VORN_WIDE(text) L##text
#define VORN_STANDIN_ENV(suffix) VORN_WIDE("VORN_" VORN_STANDIN_VAR "_" suffix)

namespace {

// The named file's bytes onto `stream`, when the variable names one.
void print_file(const wchar_t* variable, std::FILE* stream) {
    const wchar_t* file = ::_wgetenv(variable);
    if (!file) return;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::fwrite(s.str().data(), 1, s.str().size(), stream);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    if (const wchar_t* log = ::_wgetenv(L"VORN_STANDIN_LOG")) {
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << VORN_STANDIN;
        for (int i = 1; i < argc; ++i) out << '\t' << vorn::core::utf8_from_wide(argv[i]);
        out << '\n';
    }
    if (const wchar_t* file = ::_wgetenv(VORN_STANDIN_ENV("INPUT"))) {
        std::ofstream out(file, std::ios::binary);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
            out.write(buf, static_cast<std::streamsize>(n));
    }
    print_file(VORN_STANDIN_ENV("OUTPUT"), stdout);
    print_file(VORN_STANDIN_ENV("ERRORS"), stderr);
    const wchar_t* status = ::_wgetenv(VORN_STANDIN_ENV("STATUS"));
    return status ? static_cast<int>(std::wcstol(status, nullptr, 10)) : 0;
}
