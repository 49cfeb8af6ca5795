#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which must come first.
#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "child_env.h"
#include "resolve_names.h"
#include "system_host.h"
#include "text.h"
#include "wide_text.h"
#include "win_error.h"
#include "windows_command_line.h"
#include "windows_program_path.h"

namespace vorn::core {
namespace {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    void reset() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_ = nullptr;
};

// A pipe whose `child` end is inherited and whose `ours` end is not.
struct Pipe {
    Handle ours, child;
    bool open(bool child_reads) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        if (!::CreatePipe(&r, &w, &sa, 0)) return false;
        *(child_reads ? child.out() : ours.out()) = r;
        *(child_reads ? ours.out() : child.out()) = w;
        return ::SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0) != 0;
    }
};

// The codes CreateProcess fails with when the program or a folder on its way is not there.
bool is_not_found(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_DRIVE || code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

struct Started {
    Handle process, thread;
    DWORD error = 0;
};

Started start(const std::string& program, const Args& args, STARTUPINFOW& si, DWORD flags,
              BOOL inherit) {
    const std::vector<std::string> entries =
        apply_environment(current_environment(), child_environment());
    Started s;
    // A bare name is looked for on the child's PATH alone: CreateProcess would first try our
    // own folder and the current one, where anything lying there would run in its place.
    const auto found = find_program_for_child(program, entries);
    if (!found) {
        s.error = ERROR_FILE_NOT_FOUND;
        return s;
    }
    std::wstring line = wide_from_utf8(windows_command_line(*found, args));
    std::wstring env = environment_block(entries);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit,
                          flags | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi)) {
        s.error = ::GetLastError();
        return s;
    }
    *s.thread.out() = pi.hThread;
    *s.process.out() = pi.hProcess;
    return s;
}

int wait_exit(HANDLE process) {
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return -1;
    return static_cast<int>(code);
}

// Reads the pipe to its end; the error of a read that fails for another reason than the end.
DWORD drain(HANDLE h, std::string& sink) {
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            const DWORD code = ::GetLastError();
            return code == ERROR_BROKEN_PIPE ? 0 : code;
        }
        if (n == 0) return 0;
        sink.append(buf, n);
    }
}

// Writes everything; a child that closes its input early ends the write with an error.
DWORD feed(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD n = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &n, nullptr)) return ::GetLastError();
        bytes.remove_prefix(n);
    }
    return 0;
}

// One pipe's work on a thread of its own, signalling an event when done, so the child's end
// and all of its pipes can be waited for together, against a time limit.
class PipeWork {
  public:
    PipeWork() = default;
    PipeWork(const PipeWork&) = delete;
    PipeWork& operator=(const PipeWork&) = delete;
    ~PipeWork() { join(); }
    bool start(std::function<void()> work) {
        *done_.out() = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!done_.get()) return false;
        try {
            thread_ = std::thread([this, work = std::move(work)] {
                work();
                ::SetEvent(done_.get());
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    HANDLE done() const { return done_.get(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    Handle done_;
    std::thread thread_;
};

struct TimeLimit {
    std::chrono::steady_clock::time_point deadline;
    const std::string& late;

    DWORD wait_ms() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() <= 0 ? 0
                                 : static_cast<DWORD>(std::min<long long>(left.count(), 1 << 30));
    }
};

// A job that ends every process in it when its last handle closes, so nothing a late child
// started outlives the call.
bool open_kill_on_close_job(Handle& job) {
    *job.out() = ::CreateJobObjectW(nullptr, nullptr);
    if (!job.get()) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    return ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info,
                                     sizeof info) != 0;
}

Result<CommandOutput> capture(const std::string& program, const Args& args,
                              const std::optional<std::string>& input,
                              const std::optional<TimeLimit>& limit) {
    Pipe in, out, err;
    if (!out.open(false) || !err.open(false)) return last_windows_error();
    if (input && !in.open(true)) return last_windows_error();
    Handle null_in;
    if (!input) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        *null_in.out() = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &sa, OPEN_EXISTING, 0, nullptr);
        if (null_in.get() == INVALID_HANDLE_VALUE) return last_windows_error();
    }
    // A child that may hang runs in a job, so that at the limit what it started ends with it.
    Handle job;
    if (limit && !open_kill_on_close_job(job)) return last_windows_error();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input ? in.child.get() : null_in.get();
    si.hStdOutput = out.child.get();
    si.hStdError = err.child.get();
    // No console window for a child of a program that has none (the app). A child bound for
    // the job waits to run until it is in it, so nothing it starts can slip out.
    Started s = start(program, args, si, CREATE_NO_WINDOW | (limit ? CREATE_SUSPENDED : 0), TRUE);
    if (s.error) {
        if (is_not_found(s.error)) return CommandOutput{"", program + ": not found", false, -1};
        return windows_error(s.error);
    }
    if (limit && (!::AssignProcessToJobObject(job.get(), s.process.get()) ||
                  ::ResumeThread(s.thread.get()) == static_cast<DWORD>(-1))) {
        const DWORD code = ::GetLastError();
        ::TerminateProcess(s.process.get(), 1);
        wait_exit(s.process.get());
        return windows_error(code);
    }
    s.thread.reset();
    // Our copies of the child's ends must go, or the reads below never see the end.
    in.child.reset();
    out.child.reset();
    err.child.reset();
    null_in.reset();
    const auto kill = [&] {
        if (job.get())
            ::TerminateJobObject(job.get(), 1);
        else
            ::TerminateProcess(s.process.get(), 1);
    };

    // Each pipe gets a thread of its own, so a child that writes a lot before reading
    // everything (or the other way round) never stalls either side.
    std::string out_bytes, err_bytes;
    DWORD write_error = 0, out_error = 0, err_error = 0;
    PipeWork writer, out_reader, err_reader;
    std::vector<HANDLE> ends{s.process.get()};
    bool started = out_reader.start([&] { out_error = drain(out.ours.get(), out_bytes); }) &&
                   err_reader.start([&] { err_error = drain(err.ours.get(), err_bytes); });
    if (started && input) {
        started = writer.start([&] {
            write_error = feed(in.ours.get(), *input);
            in.ours.reset();
        });
    }
    if (!started) {
        kill();
        return CoreError::io("cannot start a thread to read the program's output");
    }
    for (const PipeWork* w : {&out_reader, &err_reader, &writer})
        if (w->done()) ends.push_back(w->done());
    const DWORD waited = ::WaitForMultipleObjects(static_cast<DWORD>(ends.size()), ends.data(),
                                                  TRUE, limit ? limit->wait_ms() : INFINITE);
    if (waited == WAIT_TIMEOUT || waited == WAIT_FAILED) {
        const DWORD code = ::GetLastError();
        kill();
        // With every process of the job gone, no pipe has another end left: the threads end.
        for (PipeWork* w : {&out_reader, &err_reader, &writer}) w->join();
        wait_exit(s.process.get());
        if (waited == WAIT_TIMEOUT) return CoreError::message(limit->late);
        return windows_error(code);
    }
    for (PipeWork* w : {&out_reader, &err_reader, &writer}) w->join();
    if (write_error || out_error || err_error) {
        kill();
        wait_exit(s.process.get());
        return windows_error(write_error ? write_error : out_error ? out_error : err_error);
    }
    const int code = wait_exit(s.process.get());
    if (code < 0 && ::GetLastError() != 0) return last_windows_error();
    return CommandOutput{decode_utf8_lossy(out_bytes), decode_utf8_lossy(err_bytes), code == 0,
                         code};
}

}  // namespace

void ignore_sigpipe() {}

SystemHost::SystemHost() = default;

Result<CommandOutput> SystemHost::run_output(const std::string& program, const Args& args,
                                             const std::optional<std::string>& input) {
    return capture(program, args, input, std::nullopt);
}

Result<CommandOutput> SystemHost::run_output_within(const std::string& program, const Args& args,
                                                    const std::optional<std::string>& input,
                                                    std::chrono::milliseconds limit,
                                                    const std::string& late) {
    return capture(program, args, input, TimeLimit{std::chrono::steady_clock::now() + limit, late});
}

Result<bool> SystemHost::run_status(const std::string& program, const Args& args) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    Started s = start(program, args, si, 0, FALSE);
    if (s.error) return windows_error(s.error);
    return wait_exit(s.process.get()) == 0;
}

Status SystemHost::start_detached(const std::string& program, const Args& args) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // The handle closes at once: Windows keeps no exited child around waiting to be collected.
    Started s = start(program, args, si, 0, FALSE);
    if (s.error) return windows_error(s.error);
    return {};
}

void SystemHost::sleep(Duration d) {
    std::this_thread::sleep_for(std::chrono::seconds(d.seconds) +
                                std::chrono::nanoseconds(d.nanoseconds));
}

std::vector<std::string> SystemHost::resolve_host(const std::string& name) {
    static std::once_flag once;
    static bool sockets = false;
    std::call_once(once, [] {
        WSADATA data;
        sockets = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    if (!sockets) return {};
    return detail::resolve_with_system_resolver(name);
}

CoreError program_not_found() {
    return windows_error(ERROR_FILE_NOT_FOUND);
}

}  // namespace vorn::core
