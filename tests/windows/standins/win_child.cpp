// A child for the host tests: reports what it was started with, exactly.
//   args A...      each argument as UTF-8, each followed by a zero byte, on standard output
//   flood N        N bytes on each of standard output and error, interleaved, before it
//                  reads standard input; then "in=<bytes read>" on standard output; status 7
//   env NAME       the variable's value as UTF-8, or "<unset>"
//   exit N         ends with status N
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "wide_text.h"

using vorn::core::utf8_from_wide;

namespace {

void put(FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    if (argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) {
            put(stdout, utf8_from_wide(argv[i]));
            std::fputc('\0', stdout);
        }
        return 0;
    }
    if (mode == L"flood" && argc == 3) {
        const long n = std::wcstol(argv[2], nullptr, 10);
        const std::string chunk_out(4096, 'o'), chunk_err(4096, 'e');
        for (long done = 0; done < n; done += 4096) {
            const std::size_t size = static_cast<std::size_t>(std::min<long>(4096, n - done));
            std::fwrite(chunk_out.data(), 1, size, stdout);
            std::fwrite(chunk_err.data(), 1, size, stderr);
        }
        std::fflush(stdout);
        std::fflush(stderr);
        long in = 0;
        char buf[65536];
        for (std::size_t r; (r = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
            in += static_cast<long>(r);
        put(stdout, "in=" + std::to_string(in));
        return 7;
    }
    if (mode == L"env" && argc == 3) {
        const wchar_t* v = ::_wgetenv(argv[2]);
        put(stdout, v ? utf8_from_wide(v) : "<unset>");
        return 0;
    }
    if (mode == L"exit" && argc == 3) return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    return 100;
}
