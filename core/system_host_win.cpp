#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which must come first.
#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "child_spawn_win.h"
#include "resolve_names.h"
#include "system_host.h"
#include "system_host_capture.h"
#include "text.h"
#include "win_error.h"

namespace vorn::core {
namespace {

int wait_exit(HANDLE process) {
    const auto code = wait_child(process);
    return code ? static_cast<int>(*code) : -1;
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
    WinHandle done_;
    std::thread thread_;
};

using detail::TimeLimit;

}  // namespace

namespace detail {

Result<CommandOutput> capture(const std::string& program, const Args& args,
                              const std::optional<std::string>& input,
                              const std::optional<TimeLimit>& limit) {
    ChildStart how;
    how.in = input ? ChildStream::Pipe : ChildStream::Null;
    how.out = how.err = ChildStream::Pipe;
    // No console window for a child of a program that has none (the app).
    how.flags = CREATE_NO_WINDOW;
    // A child that may hang runs in a job, so that at the limit what it started ends with it.
    how.job = limit.has_value();
    Child s = ChildCommand(program, args).start(how);
    if (s.error) {
        if (s.not_found()) return CommandOutput{"", program + ": not found", false, -1};
        return windows_error(s.error);
    }
    const auto kill = [&] {
        if (s.job)
            ::TerminateJobObject(s.job.get(), 1);
        else
            ::TerminateProcess(s.process.get(), 1);
    };

    // Each pipe gets a thread of its own, so a child that writes a lot before reading
    // everything (or the other way round) never stalls either side.
    std::string out_bytes, err_bytes;
    DWORD write_error = 0, out_error = 0, err_error = 0;
    PipeWork writer, out_reader, err_reader;
    std::vector<HANDLE> ends{s.process.get()};
    bool started = out_reader.start([&] { out_error = drain(s.out.get(), out_bytes); }) &&
                   err_reader.start([&] { err_error = drain(s.err.get(), err_bytes); });
    if (started && input) {
        started = writer.start([&] {
            write_error = feed(s.in.get(), *input);
            s.in.reset();
        });
    }
    if (!started) {
        kill();
        return CoreError::io("cannot start a thread to read the program's output");
    }
    for (const PipeWork* w : {&out_reader, &err_reader, &writer})
        if (w->done()) ends.push_back(w->done());
    const DWORD waited =
        ::WaitForMultipleObjects(static_cast<DWORD>(ends.size()), ends.data(), TRUE,
                                 limit ? static_cast<DWORD>(limit->wait_ms(1 << 30)) : INFINITE);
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

}  // namespace detail

void ignore_sigpipe() {}

SystemHost::SystemHost() = default;

Result<bool> SystemHost::run_status(const std::string& program, const Args& args) {
    ChildStart how;
    how.in = how.out = how.err = ChildStream::Ours;
    Child s = ChildCommand(program, args).start(how);
    if (s.error) return windows_error(s.error);
    return wait_exit(s.process.get()) == 0;
}

Status SystemHost::start_detached(const std::string& program, const Args& args) {
    // None of our handles: it outlives the call, and its handle closes at once (Windows keeps
    // no exited child around waiting to be collected).
    Child s = ChildCommand(program, args).start();
    if (s.error) return windows_error(s.error);
    return {};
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
