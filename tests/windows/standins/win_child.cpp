// A child for the host tests: reports what it was started with, exactly.
//   args A...      each argument as UTF-8, each followed by a zero byte, on standard output
//   flood N        N bytes on each of standard output and error, interleaved, before it
//                  reads standard input; then "in=<bytes read>" on standard output; status 7
//   env NAME       the variable's value as UTF-8, or "<unset>"
//   exit N         ends with status N
//   after MS TEXT  TEXT on standard output after MS milliseconds
//   hang DIR       leaves a file named by its process id in DIR, then never ends
//   quiet DIR      as hang, closing its standard output and error first
//   spawn MODE DIR starts "win_child MODE DIR" on its own standard streams, then hangs
//   leave MODE DIR as spawn, but prints "left" once the grandchild has marked itself, and ends
//   detach MODE DIR as leave, the grandchild given none of our handles
//   cwd            its current folder as UTF-8 on standard output
//   signal H       sets the event whose handle value is H (decimal), if it holds one
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "wide_text.h"

using vorn::core::utf8_from_wide;

namespace {

void put(FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
}

[[noreturn]] void hang(const std::wstring& dir) {
    const std::wstring mark = dir + L"\\" + std::to_wstring(::GetCurrentProcessId());
    if (FILE* f = ::_wfopen(mark.c_str(), L"w")) std::fclose(f);
    for (;;) ::Sleep(INFINITE);
}

// A grandchild that shares our standard streams, as a shell's background job would, or
// one that holds none of our handles. Its process id, or 0.
DWORD start_own(const std::wstring& mode, const std::wstring& dir, bool share) {
    wchar_t self[MAX_PATH];
    if (!::GetModuleFileNameW(nullptr, self, MAX_PATH)) return 0;
    std::wstring line = L"\"" + std::wstring(self) + L"\" " + mode + L" \"" + dir + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (share) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, share,
                          share ? 0 : DETACHED_PROCESS, nullptr, nullptr, &si, &pi))
        return 0;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

// Until the grandchild has left its mark, so that a test which counts the marks knows what ran
// before we ended (on a busy machine a start takes a while).
void await_mark(const std::wstring& dir, DWORD pid) {
    const std::wstring mark = dir + L"\\" + std::to_wstring(pid);
    for (int i = 0; i < 1000 && ::GetFileAttributesW(mark.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        ::Sleep(10);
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
    if (mode == L"after" && argc == 4) {
        ::Sleep(static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)));
        put(stdout, utf8_from_wide(argv[3]));
        return 0;
    }
    if (mode == L"hang" && argc == 3) hang(argv[2]);
    if (mode == L"cwd" && argc == 2) {
        std::wstring cwd(32768, L'\0');
        cwd.resize(::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
        put(stdout, utf8_from_wide(cwd));
        return cwd.empty() ? 102 : 0;
    }
    if (mode == L"signal" && argc == 3) {
        const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
        return ::SetEvent(reinterpret_cast<HANDLE>(value)) ? 0 : 1;
    }
    if (mode == L"quiet" && argc == 3) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_close(1);
        ::_close(2);
        hang(argv[2]);
    }
    if ((mode == L"spawn" || mode == L"leave" || mode == L"detach") && argc == 4) {
        const DWORD grandchild = start_own(argv[2], argv[3], mode != L"detach");
        if (!grandchild) return 101;
        if (mode == L"spawn") hang(argv[3]);
        await_mark(argv[3], grandchild);
        put(stdout, "left");
        return 0;
    }
    return 100;
}
