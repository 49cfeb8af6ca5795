#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "process_start.h"

namespace vorn::app {

namespace {

struct Job {
    void (*run)(void*);
    void* arg;
};

DWORD WINAPI run_job(void* data) {
    auto* job = static_cast<Job*>(data);
    job->run(job->arg);
    return 0;
}

}  // namespace

void end_process(int code) {
    std::fflush(nullptr);
    // Not ExitProcess: that would run the DLLs' detach code under threads still working.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::_exit(code);
}

bool run_on_own_stack(std::size_t stack_size, void (*job)(void*), void* arg) {
    Job data{job, arg};
    // The size as the stack's reservation rather than its first commit.
    HANDLE thread = ::CreateThread(nullptr, stack_size, run_job, &data,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return true;
}

}  // namespace vorn::app
