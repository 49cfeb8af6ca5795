// The test prefix as the test programs share it (tests/windows/wine-run): a program's output
// ends when it does, whatever windows other programs keep open meanwhile, as ctest waits for
// the output to end before it counts the test as done.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace vorn::test {
namespace {

constexpr wchar_t made_event[] = L"Local\\vorn.test.wine-prefix.made";
constexpr wchar_t go_event[] = L"Local\\vorn.test.wine-prefix.go";

HWND make_window() {
    return ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// Waits for `event` with the thread's messages going on, at most `limit_ms`.
bool wait_pumping(HANDLE event, DWORD limit_ms) {
    const ULONGLONG deadline = ::GetTickCount64() + limit_ms;
    for (;;) {
        if (::MsgWaitForMultipleObjects(1, &event, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0)
            return true;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
        if (::GetTickCount64() >= deadline) return false;
    }
}

// Run by the next test as a program of its own: it makes a window (the first of a program in
// the prefix, if no other has one) and ends once that test has one too.
TEST(WinePrefix, DISABLED_MakesAWindowAndEndsWhenTold) {
    const HANDLE made = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, made_event);
    const HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, go_event);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(go, nullptr);
    const HWND window = make_window();
    ASSERT_NE(window, nullptr);
    ::SetEvent(made);
    EXPECT_TRUE(wait_pumping(go, 30000));
    ::DestroyWindow(window);
    ::CloseHandle(go);
    ::CloseHandle(made);
}

TEST(WinePrefix, AProgramsOutputEndsWithItWhileAnotherKeepsAWindow) {
    const HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, made_event);
    const HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, go_event);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(go, nullptr);
    // The child's output, read here with a limit on each wait.
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\vorn.test.wine-prefix." + std::to_wstring(::GetCurrentProcessId());
    const HANDLE read =
        ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(read, INVALID_HANDLE_VALUE);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE write =
        ::CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(write, INVALID_HANDLE_VALUE);

    std::wstring self(MAX_PATH, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring command = L"\"" + self +
                           L"\" --gtest_also_run_disabled_tests "
                           L"--gtest_filter=WinePrefix.DISABLED_MakesAWindowAndEndsWhenTold";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write;
    startup.hStdError = write;
    PROCESS_INFORMATION child{};
    const BOOL started = ::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &child);
    ::CloseHandle(write);
    ASSERT_TRUE(started) << ::GetLastError();

    EXPECT_EQ(::WaitForSingleObject(made, 60000), WAIT_OBJECT_0);
    // A window of this program's, as other test programs running meanwhile have.
    const HWND window = make_window();
    EXPECT_NE(window, nullptr);
    ::SetEvent(go);
    EXPECT_TRUE(wait_pumping(child.hProcess, 30000));
    DWORD code = 1;
    ::GetExitCodeProcess(child.hProcess, &code);

    // Its output ends with it: reads answer until the pipe has no writer left.
    std::string output;
    bool ended = false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    while (!ended) {
        char buffer[4096];
        DWORD got = 0;
        ::ResetEvent(overlapped.hEvent);
        if (!::ReadFile(read, buffer, sizeof buffer, &got, &overlapped)) {
            if (::GetLastError() != ERROR_IO_PENDING) {
                ended = true;
                break;
            }
            const ULONGLONG now = ::GetTickCount64();
            if (!wait_pumping(overlapped.hEvent, now < deadline ? DWORD(deadline - now) : 0)) {
                ::CancelIo(read);
                ::GetOverlappedResult(read, &overlapped, &got, TRUE);
                break;
            }
            if (!::GetOverlappedResult(read, &overlapped, &got, FALSE)) {
                ended = true;
                break;
            }
        }
        output.append(buffer, got);
    }
    EXPECT_EQ(code, 0u) << output;
    EXPECT_TRUE(ended) << "the child's output stays open after it ended: a program it started "
                          "keeps it\n"
                       << output;

    if (window) ::DestroyWindow(window);
    ::TerminateProcess(child.hProcess, 1);
    ::CloseHandle(overlapped.hEvent);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(read);
    ::CloseHandle(go);
    ::CloseHandle(made);
}

}  // namespace
}  // namespace vorn::test
