// A child for the app's Windows tests, started on a pseudo console or as the installed command.
//   exit N      ends through ExitProcess with N, an unsigned 32-bit code
//   hang DIR    leaves a file named by its process id in DIR, then never ends
//   deaf CLASS DIR
//               a running app that will not quit: a message-only window of CLASS (the
//               app's single-instance window) that ignores every message, then as hang
//   --version   prints the command's version line; when VORN_TEST_VERSION_HANG names a
//               folder, hangs there instead
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void mark(const std::wstring& dir) {
    const std::wstring file = dir + L"\\" + std::to_wstring(::GetCurrentProcessId());
    if (FILE* f = ::_wfopen(file.c_str(), L"w")) std::fclose(f);
}

[[noreturn]] void hang(const std::wstring& dir) {
    mark(dir);
    for (;;) ::Sleep(INFINITE);
}

// Its messages are taken (so whoever sends one is not kept waiting) and do nothing.
[[noreturn]] void deaf(const wchar_t* window_class, const std::wstring& dir) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class;
    if (!::RegisterClassExW(&wc) ||
        !::CreateWindowExW(0, window_class, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr))
        ::ExitProcess(101);
    mark(dir);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) >= 0) ::DispatchMessageW(&msg);
    for (;;) ::Sleep(INFINITE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"exit" && argc == 3)
        ::ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
    if (mode == L"hang" && argc == 3) hang(argv[2]);
    if (mode == L"deaf" && argc == 4) deaf(argv[2], argv[3]);
    if (mode == L"--version" && argc == 2) {
        if (const wchar_t* dir = ::_wgetenv(L"VORN_TEST_VERSION_HANG")) hang(dir);
        std::fputs("vorn 1.4.4 (laptop)\n", stdout);
        return 0;
    }
    return 100;
}
