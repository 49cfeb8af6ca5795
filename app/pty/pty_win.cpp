#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "child_spawn_win.h"
#include "pty.h"
#include "session_end.h"
#include "win_error.h"

namespace vorn::pty {

namespace {

using core::CoreError;
using core::Result;
using core::Status;

using Owned = core::WinHandle;

Owned make_event(bool manual_reset) {
    return Owned(::CreateEventW(nullptr, manual_reset, FALSE, nullptr));
}

// Input goes to the console in pieces of at most this, copied out of the queue first: a write
// that waits for the console never holds the queue's lock, so typing never waits.
constexpr std::size_t write_piece = 64 * 1024;

COORD console_size(PtySize size) {
    const PtySize usable = usable_size(size, SHRT_MAX);
    return {static_cast<SHORT>(usable.cols), static_cast<SHORT>(usable.rows)};
}

// The pseudo console, closed once by whichever comes first: the exit watcher once the child
// has ended, or a hang-up. A resize meanwhile finds it open or closed, never half closed.
class Console {
  public:
    Console() = default;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console() { close(); }
    void adopt(HPCON handle) { handle_ = handle; }
    HRESULT resize(COORD size) {
        std::lock_guard lock(mutex_);
        // An ended session has nothing left to resize.
        return handle_ ? ::ResizePseudoConsole(handle_, size) : S_OK;
    }
    // Before Windows 11 24H2 the close waits until the output has been read: the reader
    // must never be the one to call it.
    void close() {
        HPCON handle;
        {
            std::lock_guard lock(mutex_);
            handle = std::exchange(handle_, nullptr);
        }
        if (handle) ::ClosePseudoConsole(handle);
    }

  private:
    std::mutex mutex_;
    HPCON handle_ = nullptr;
};

// What the session's parts and its three threads share.
struct ConPty {
    Console console;
    Owned process;
    // The child and all it starts, on the console or not (a detached helper, a window of its
    // own): ended with the session, and with the app however it ends.
    Owned job;
    Owned hang_up = make_event(true);  // set once: close the console, end the child
    Owned input_ready = make_event(false);
    Owned read_on = make_event(false);  // the page let output flow again, or the session went
    InputQueue input;
    std::atomic<bool> input_done{false};  // the writer ends
    std::atomic<bool> dropped{false};     // the session's master and writer are gone

    // Nobody is left to type for, or the console takes no more: what waits is dropped.
    void stop_input() {
        input.close();
        input_done = true;
        ::SetEvent(input_ready.get());
    }
};

// Held by the session's master and writer only: when both are dropped the child is hung up
// on, as a terminal whose controlling side closes.
struct SessionHold {
    std::shared_ptr<ConPty> pty;
    explicit SessionHold(std::shared_ptr<ConPty> p) : pty(std::move(p)) {}
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;
    ~SessionHold() {
        pty->dropped = true;
        ::SetEvent(pty->read_on.get());
        pty->stop_input();
        ::SetEvent(pty->hang_up.get());
    }
};

class Master final : public PtyMaster {
  public:
    explicit Master(std::shared_ptr<SessionHold> hold) : hold_(std::move(hold)) {}
    Status resize(PtySize size) override {
        const HRESULT done = hold_->pty->console.resize(console_size(size));
        if (FAILED(done)) return core::windows_error(static_cast<DWORD>(done));
        return {};
    }

  private:
    std::shared_ptr<SessionHold> hold_;
};

std::unique_ptr<PtyWriter> make_writer(const std::shared_ptr<SessionHold>& hold) {
    ConPty* pty = hold->pty.get();
    return std::make_unique<QueuedWriter>(std::shared_ptr<InputQueue>(hold, &pty->input),
                                          [pty] { ::SetEvent(pty->input_ready.get()); });
}

class Killer final : public PtyKiller {
  public:
    explicit Killer(std::shared_ptr<ConPty> pty) : pty_(std::move(pty)) {}
    // The hang-up itself runs on the exit watcher: closing the console may wait, and the
    // caller is the UI thread.
    Status kill() override {
        if (::WaitForSingleObject(pty_->process.get(), 0) == WAIT_OBJECT_0)
            return CoreError::message("the terminal's program has already ended");
        ::SetEvent(pty_->hang_up.get());
        return {};
    }

  private:
    std::shared_ptr<ConPty> pty_;
};

void pty_reader(std::shared_ptr<ConPty> pty, Owned out,
                std::function<bool(std::span<const std::uint8_t>)> bytes,
                std::shared_ptr<OutputCredit> credit, std::shared_ptr<SessionEnd> end) {
    std::vector<std::uint8_t> buffer(read_chunk);
    while (!pty->dropped) {
        if (!credit->may_read()) {
            ::WaitForSingleObject(pty->read_on.get(), INFINITE);
            continue;
        }
        DWORD n = 0;
        // The end of the output: the console was closed and has let go of the pipe.
        if (!::ReadFile(out.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) ||
            n == 0)
            break;
        if (!end->forward(bytes, *credit, {buffer.data(), n})) break;
    }
    // The page is let go before the exit watcher hears of the end, so the exit message is
    // the last thing of this session the page ever gets.
    out.reset();
    bytes = nullptr;
    end->drained();
}

void pty_writer(std::shared_ptr<ConPty> pty, Owned in) {
    std::vector<std::uint8_t> piece;
    while (!pty->input_done) {
        ::WaitForSingleObject(pty->input_ready.get(), INFINITE);
        while (!pty->input_done && !pty->input.empty()) {
            pty->input.drain([&](std::span<const std::uint8_t> waiting) {
                piece.assign(waiting.begin(),
                             waiting.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(waiting.size(), write_piece)));
                return piece.size();
            });
            // A console that fails a write (it has closed) never takes more.
            std::span<const std::uint8_t> left(piece);
            while (!left.empty()) {
                DWORD n = 0;
                if (!::WriteFile(in.get(), left.data(), static_cast<DWORD>(left.size()), &n,
                                 nullptr)) {
                    pty->input.close();
                    return;
                }
                left = left.subspan(n);
            }
        }
    }
}

std::optional<std::uint32_t> wait_child(ConPty& pty) {
    const HANDLE process = pty.process.get();
    const HANDLE waits[2] = {process, pty.hang_up.get()};
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 1) {
        // The hang-up: closing the console, which ends the programs attached to it; one that
        // outlives it is ended outright.
        pty.console.close();
        if (::WaitForSingleObject(process, static_cast<DWORD>(hangup_grace.count())) ==
            WAIT_TIMEOUT)
            ::TerminateProcess(process, 1);
    } else if (woke != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
    return static_cast<std::uint32_t>(code);
}

void pty_exit_watcher(std::shared_ptr<ConPty> pty,
                      std::function<void(std::optional<std::uint32_t>)> exit,
                      std::shared_ptr<OutputCredit> credit, std::shared_ptr<SessionEnd> end,
                      std::shared_ptr<std::atomic<bool>> ended) {
    const std::optional<std::uint32_t> code = wait_child(*pty);
    // The page may open the next session as soon as it hears of this one's end.
    *ended = true;
    pty->stop_input();
    // Only a closed console lets the reader see the end of the output. This thread never
    // reads, so the close cannot wait on itself.
    pty->console.close();
    // Whatever the child left running ends with the session, before the page hears of its end.
    ::TerminateJobObject(pty->job.get(), 1);
    end->finish(exit, *credit, code);
}

CoreError cannot_start(const std::string& program, const CoreError& error) {
    return CoreError::message("cannot start " + program + ": " + error.text());
}

// The child on the console, in a job of its own, with our environment as every child gets it
// plus the command's entries, its program found on that environment's PATH only.
Result<core::Child> start_child(const PtyCommand& command, HPCON console) {
    core::ChildStart how;
    how.console = console;
    how.job = true;
    how.cwd = command.cwd;
    core::Child child = core::ChildCommand(command.program, command.args, command.env).start(how);
    if (child.error) return cannot_start(command.program, core::windows_error(child.error));
    return child;
}

}  // namespace

Result<SessionParts> spawn_pty(const PtyCommand& command, PtySize size, PtyOutput output) {
    auto pty = std::make_shared<ConPty>();
    if (!pty->hang_up || !pty->input_ready || !pty->read_on) return core::last_windows_error();
    // Neither of our ends is inherited; the console takes its own copies of the other two.
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &in_write, nullptr, 0)) return core::last_windows_error();
    Owned child_in(in_read), in(in_write);
    if (!::CreatePipe(&out_read, &out_write, nullptr, 0)) return core::last_windows_error();
    Owned out(out_read), child_out(out_write);
    HPCON console = nullptr;
    const HRESULT made =
        ::CreatePseudoConsole(console_size(size), child_in.get(), child_out.get(), 0, &console);
    if (FAILED(made)) return core::windows_error(static_cast<DWORD>(made));
    pty->console.adopt(console);

    auto started = start_child(command, console);
    // The child side: the console holds what it needs of it.
    child_in.reset();
    child_out.reset();
    if (!started) {
        // Nobody reads what the console may have written: our end goes first, or the close
        // could wait for a reader.
        out.reset();
        pty->console.close();
        return started.error();
    }
    pty->process = std::move(started->process);
    pty->job = std::move(started->job);

    auto credit = std::make_shared<OutputCredit>([weak = std::weak_ptr<ConPty>(pty)] {
        if (auto p = weak.lock()) ::SetEvent(p->read_on.get());
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto end = std::make_shared<SessionEnd>();
    // Without all three threads the session could never end: the child goes, and the threads
    // already running end with the console.
    const auto abandon = [&](const char* thread, const std::system_error& e) {
        pty->dropped = true;
        ::SetEvent(pty->read_on.get());
        pty->stop_input();
        ::TerminateJobObject(pty->job.get(), 1);
        ::WaitForSingleObject(pty->process.get(), INFINITE);
        out.reset();
        pty->console.close();
        return CoreError::message(std::string("cannot start the terminal's ") + thread + ": " +
                                  e.what());
    };
    try {
        std::thread(pty_reader, pty, std::move(out), std::move(output.bytes), credit, end).detach();
    } catch (const std::system_error& e) {
        return abandon("reader", e);
    }
    try {
        std::thread(pty_writer, pty, std::move(in)).detach();
    } catch (const std::system_error& e) {
        return abandon("writer", e);
    }
    try {
        std::thread(pty_exit_watcher, pty, std::move(output.exit), credit, end, ended).detach();
    } catch (const std::system_error& e) {
        return abandon("exit watcher", e);
    }
    auto hold = std::make_shared<SessionHold>(pty);
    return SessionParts{std::make_unique<Master>(hold), make_writer(hold),
                        std::make_unique<Killer>(pty), credit, ended};
}

}  // namespace vorn::pty
