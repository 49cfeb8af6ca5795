// Stand-in for tailscale, ssh, mutagen and wt on Windows, built once for each as VORN_STANDIN
// (its name) with VORN_STANDIN_VAR (the same in capitals): appends the name and each argument,
// tab-separated, as a line to the file VORN_STANDIN_LOG names, then prints the file
// VORN_<VAR>_OUTPUT names (when set) and ends with the status VORN_<VAR>_STATUS gives (0 when
// unset).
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

int wmain(int argc, wchar_t** argv) {
    ::_setmode(1, _O_BINARY);
    if (const wchar_t* log = ::_wgetenv(L"VORN_STANDIN_LOG")) {
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << VORN_STANDIN;
        for (int i = 1; i < argc; ++i) out << '\t' << vorn::core::utf8_from_wide(argv[i]);
        out << '\n';
    }
    if (const wchar_t* file = ::_wgetenv(VORN_STANDIN_ENV("OUTPUT"))) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        std::fwrite(s.str().data(), 1, s.str().size(), stdout);
    }
    const wchar_t* status = ::_wgetenv(VORN_STANDIN_ENV("STATUS"));
    return status ? static_cast<int>(std::wcstol(status, nullptr, 10)) : 0;
}
