#pragma once
// Every child we start on Windows starts here, whoever starts it and on whichever thread: with
// the cleaned environment of child_environment, its program found on that environment's PATH
// alone, and exactly the handles meant for it. Each handle a child gets is named to
// CreateProcess (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), never "all that are inheritable": a child
// started on one thread would otherwise take the pipe ends another thread has just made for a
// child of its own, and that capture would wait for the stranger's whole life to see the end
// of its output.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child_env.h"
#include "host.h"
#include "win_handle.h"

namespace vorn::core {

// Where one of the child's standard streams leads.
enum class ChildStream : std::uint8_t {
    None,  // nowhere of ours: a child on a console of its own uses the console
    Ours,  // the same as ours (none for a program without one)
    Null,  // the null device
    Pipe,  // a pipe whose other end the caller gets
};

struct ChildStart {
    ChildStream in = ChildStream::None, out = ChildStream::None, err = ChildStream::None;
    // Creation flags (CREATE_NO_WINDOW, DETACHED_PROCESS, ...) besides the starter's own.
    DWORD flags = 0;
    // A job of the child's own, which ends it and everything it starts when the job is ended
    // or its last handle closes. The child runs nothing before it is in the job, so nothing it
    // starts slips out.
    bool job = false;
    std::string cwd;  // UTF-8; empty: ours
    // The pseudo console (an HPCON) the child runs on: its standard streams are the console's.
    void* console = nullptr;
    // Handles of ours the child holds as well, unknown to it, for its whole life.
    std::vector<HANDLE> held;
};

// A started child, or why it did not start.
struct Child {
    WinHandle process;
    WinHandle job;  // when asked for
    DWORD pid = 0;
    WinHandle in, out, err;  // our ends of the pipes asked for
    // 0 once started; else the system's code: ERROR_FILE_NOT_FOUND for a program the child's
    // PATH does not have.
    DWORD error = 0;

    // The program, or a folder on its way to it, is not there.
    bool not_found() const;
};

// One child to start: its arguments, its environment and where that environment's PATH
// finds its program. A name with a folder part is started as it is.
class ChildCommand {
  public:
    // `set` replaces the cleaned environment's variables of the same names, or adds them.
    ChildCommand(const std::string& program, const Args& args, const EnvList& set = {});
    ChildCommand(const ChildCommand&) = delete;
    ChildCommand& operator=(const ChildCommand&) = delete;
    Child start(const ChildStart& how = {}) const;

  private:
    std::wstring line_, env_;
    std::optional<std::wstring> program_;
};

// Waits up to `ms` for the child's end: its exit code; none when it has not ended by then or
// cannot be waited for.
std::optional<DWORD> wait_child(HANDLE process, DWORD ms = INFINITE);

}  // namespace vorn::core
