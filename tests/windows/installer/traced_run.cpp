/*
 * Launches a program as a debuggee inside a job object and turns its debug events into a list of
 * processes with their images and exit codes. The constructor records the program as the first
 * entry, and follow() then adds an entry at each child's creation event and fills in the exit code
 * at its exit event. live_ holds the ids whose exit has not been seen yet, and follow() loops
 * until it is empty. Windows delivers debug events only to the thread that created the debuggee,
 * so follow() must be called on the thread that constructed the run.
 */
#include "traced_run.h"

#include <algorithm>

namespace vorn::test {

namespace {

std::filesystem::path image_of(HANDLE process) {
    std::wstring name(32768, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    // On success size becomes the length without the terminator, which the resize relies on; on
    // failure the path is empty.
    if (!::QueryFullProcessImageNameW(process, 0, name.data(), &size)) return {};
    name.resize(size);
    return name;
}

}  // namespace

TracedRun::TracedRun(const std::filesystem::path& program, const std::wstring& args) {
    job_ = ::CreateJobObjectW(nullptr, nullptr);
    if (!job_) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // CreateProcessW may write into its command line, so this has to be a mutable string.
    std::wstring command = L"\"" + program.wstring() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so nothing it starts can escape the job.
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                          DEBUG_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
        return;
    // If this fails, processes_ stays empty, so started() is false, and the program is ended
    // without having run.
    const bool in_job = ::AssignProcessToJobObject(job_, pi.hProcess);
    if (in_job) {
        processes_.push_back({pi.dwProcessId, program, false, 0});
        live_.insert(pi.dwProcessId);
        ::ResumeThread(pi.hThread);
    } else {
        ::TerminateProcess(pi.hProcess, 1);
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}

TracedRun::~TracedRun() {
    for (DWORD id : live_) ::DebugActiveProcessStop(id);
    if (job_) ::CloseHandle(job_);
}

bool TracedRun::follow(std::chrono::milliseconds limit) {
    // One deadline covers all events: with a limit of 5000 ms and 1200 ms used, the next wait gets
    // at most 3800.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!live_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        DEBUG_EVENT event{};
        // The count is tested first because a negative one would become a huge wait when cast to
        // DWORD.
        if (left.count() <= 0 || !::WaitForDebugEvent(&event, static_cast<DWORD>(left.count())))
            return false;
        DWORD answer = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT: {
                const auto& created = event.u.CreateProcessInfo;
                // The constructor already put the program in live_, so its own creation event only
                // replaces the caller's path with the system's.
                if (!live_.contains(event.dwProcessId)) {
                    processes_.push_back({event.dwProcessId, image_of(created.hProcess), false, 0});
                    live_.insert(event.dwProcessId);
                } else if (!processes_.empty() && processes_.front().id == event.dwProcessId) {
                    processes_.front().image = image_of(created.hProcess);
                }
                // The debugger owns this file handle, while the system closes the event's process
                // and thread handles itself.
                if (created.hFile) ::CloseHandle(created.hFile);
                break;
            }
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) ::CloseHandle(event.u.LoadDll.hFile);
                break;
            case EXCEPTION_DEBUG_EVENT:
                // The loader's first breakpoint is the debugger's; everything else is the
                // program's own to handle, as it would be without us.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    answer = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case EXIT_PROCESS_DEBUG_EVENT: {
                live_.erase(event.dwProcessId);
                const auto it =
                    std::find_if(processes_.begin(), processes_.end(),
                                 [&](const TracedProcess& p) { return p.id == event.dwProcessId; });
                if (it != processes_.end()) {
                    it->ended = true;
                    it->exit_code = event.u.ExitProcess.dwExitCode;
                }
                break;
            }
            default:
                break;
        }
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    }
    return true;
}

}  // namespace vorn::test
