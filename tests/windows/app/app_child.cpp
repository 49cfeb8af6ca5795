// A child for the app's Windows tests, started on a pseudo console or as the installed command.
//   exit N         ends through ExitProcess with N, an unsigned 32-bit code
//   hang DIR       leaves a file named by its process id in DIR, then never ends
//   --version      prints the command's version line; when VORN_TEST_VERSION_HANG names a
//                  folder, hangs there instead
//   streams FILE   writes to FILE what each standard handle is: "console", "none" or "other"
//   count FILE     reads the console's input as typed, until a line "end", and writes to FILE
//                  how many bytes came before that line
//   print N        writes N bytes to the console (the letters a to z over and over, no line
//                  breaks) and ends
//   cwd FILE       writes its current folder to FILE as UTF-8
//   detach DIR     starts "hang DIR" as a detached process (no console, none of our handles),
//                  as a shell's helper or a program with a window of its own runs, waits until
//                  it has marked DIR, and ends
//   deaf CLASS DIR a running app that will not quit: a message-only window of CLASS (the
//                  app's single-instance window) that ignores every message, then as hang
// Files are written under a temporary name and renamed, so a reader never sees half of one.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "wide_text.h"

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

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return ::GetConsoleMode(h, &mode) != 0;
}

// The console's side of one stream. On a pseudo console Windows gives the child the console's
// handles; wine leaves them empty, and then the console is opened by its name.
HANDLE console(DWORD standard, const wchar_t* name) {
    const HANDLE h = ::GetStdHandle(standard);
    if (h && h != INVALID_HANDLE_VALUE) return h;
    return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
}

int write_file(const std::wstring& file, const std::string& text) {
    const std::wstring partial = file + L".partial";
    FILE* f = ::_wfopen(partial.c_str(), L"wb");
    if (!f) return 101;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return ::MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 102;
}

std::string kind_of(DWORD standard) {
    const HANDLE h = ::GetStdHandle(standard);
    if (!h || h == INVALID_HANDLE_VALUE) return "none";
    return is_console(h) ? "console" : "other";
}

int count_input(const std::wstring& file) {
    const HANDLE in = console(STD_INPUT_HANDLE, L"CONIN$");
    // As typed: no line editing, no echo, no keys taken for signals.
    ::SetConsoleMode(in, 0);
    std::string got;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0) return 103;
        got.append(buf, n);
        const bool first = got.starts_with("end\r");
        const auto at = first ? 0 : got.find("\rend\r");
        if (at != std::string::npos) return write_file(file, std::to_string(first ? 0 : at + 1));
    }
}

int print(std::size_t n) {
    const HANDLE out = console(STD_OUTPUT_HANDLE, L"CONOUT$");
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    std::string_view left(bytes);
    while (!left.empty()) {
        DWORD written = 0;
        if (!::WriteFile(out, left.data(), static_cast<DWORD>(left.size()), &written, nullptr))
            return 104;
        left.remove_prefix(written);
    }
    return 0;
}

int detach(const std::wstring& dir) {
    wchar_t self[MAX_PATH];
    if (!::GetModuleFileNameW(nullptr, self, MAX_PATH)) return 105;
    std::wstring line = L"\"" + std::wstring(self) + L"\" hang \"" + dir + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                          nullptr, &si, &pi))
        return 106;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    const std::wstring mark = dir + L"\\" + std::to_wstring(pi.dwProcessId);
    for (int i = 0; i < 2000 && ::GetFileAttributesW(mark.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        ::Sleep(10);
    return 0;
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
    if (mode == L"streams" && argc == 3)
        return write_file(argv[2], kind_of(STD_INPUT_HANDLE) + " " + kind_of(STD_OUTPUT_HANDLE) +
                                       " " + kind_of(STD_ERROR_HANDLE));
    if (mode == L"count" && argc == 3) return count_input(argv[2]);
    if (mode == L"print" && argc == 3) return print(std::wcstoul(argv[2], nullptr, 10));
    if (mode == L"cwd" && argc == 3) {
        std::wstring cwd(MAX_PATH, L'\0');
        const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
        if (n == 0 || n >= cwd.size()) return 107;
        cwd.resize(n);
        return write_file(argv[2], vorn::core::utf8_from_wide(cwd));
    }
    if (mode == L"detach" && argc == 3) return detach(argv[2]);
    return 100;
}
