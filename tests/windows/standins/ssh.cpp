// Stand-in for ssh on Windows: appends "ssh" and each argument, tab-separated, as a line to
// the file VORN_STANDIN_LOG names, then prints the file VORN_SSH_OUTPUT names (when set)
// and ends with the status VORN_SSH_STATUS gives (0 when unset).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "wide_text.h"

int wmain(int argc, wchar_t** argv) {
    ::_setmode(1, _O_BINARY);
    if (const wchar_t* log = ::_wgetenv(L"VORN_STANDIN_LOG")) {
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << "ssh";
        for (int i = 1; i < argc; ++i) out << '\t' << vorn::core::utf8_from_wide(argv[i]);
        out << '\n';
    }
    if (const wchar_t* file = ::_wgetenv(L"VORN_SSH_OUTPUT")) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        std::fwrite(s.str().data(), 1, s.str().size(), stdout);
    }
    const wchar_t* status = ::_wgetenv(L"VORN_SSH_STATUS");
    return status ? static_cast<int>(std::wcstol(status, nullptr, 10)) : 0;
}
