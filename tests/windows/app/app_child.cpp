// A child for the app's Windows tests, started on a pseudo console or as the installed command.
//   exit N      ends through ExitProcess with N, an unsigned 32-bit code
//   hang DIR    leaves a file named by its process id in DIR, then never ends
//   --version   prints the command's version line; when VORN_TEST_VERSION_HANG names a
//               folder, hangs there instead
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

[[noreturn]] void hang(const std::wstring& dir) {
    const std::wstring mark = dir + L"\\" + std::to_wstring(::GetCurrentProcessId());
    if (FILE* f = ::_wfopen(mark.c_str(), L"w")) std::fclose(f);
    for (;;) ::Sleep(INFINITE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"exit" && argc == 3)
        ::ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
    if (mode == L"hang" && argc == 3) hang(argv[2]);
    if (mode == L"--version" && argc == 2) {
        if (const wchar_t* dir = ::_wgetenv(L"VORN_TEST_VERSION_HANG")) hang(dir);
        std::fputs("vorn 1.4.4 (laptop)\n", stdout);
        return 0;
    }
    return 100;
}
