// Runs for the whole ctest run and does nothing else. While no program runs in the prefix,
// wine lets its services end, and COM's then takes about ten seconds to start again for the
// next test program that uses it.
//
// It also keeps the prefix's desktop open with a hidden window of its own (a message-only one
// does not count). Wine closes the desktop, and ends the explorer that serves it, once no
// program has a window there; the next program that makes one starts another explorer,
// waiting seconds for it, and that explorer keeps the program's standard output and error for
// as long as any program has a window. A test whose program started it then looks unfinished
// to ctest until its time limit.
//
//   keep_wine_up [READY_FILE]     READY_FILE is made once the window is there
#include <windows.h>

int main(int argc, char** argv) {
    const HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    if (window && argc > 1) {
        const HANDLE ready = ::CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
    }
    if (!window) {
        for (;;) ::Sleep(INFINITE);
    }
    // Messages sent to every window are answered.
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    return 0;
}
