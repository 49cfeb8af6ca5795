#pragma once
// Every child we start on POSIX starts here, whoever starts it: with posix_spawn, SIGPIPE back
// at its default, an empty signal mask, the cleaned environment of child_environment, and its
// program looked up on that environment's PATH. Every wait status is read here too.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_env.h"
#include "file_descriptor.h"
#include "host.h"
#include "program_lookup.h"
#include "result.h"

namespace vorn::core {

// Where one of the child's standard streams leads.
enum class ChildStream : std::uint8_t {
    Ours,  // the same as ours
    Null,  // the null device
    Pipe,  // a pipe whose other end the caller gets
};

struct ChildStart {
    ChildStream in = ChildStream::Ours, out = ChildStream::Ours, err = ChildStream::Ours;
    // A process group of its own, so that it can be ended with whatever it started.
    bool own_group = false;
    std::string cwd;  // empty: ours
    // The child side of a pseudo-terminal: the child leads a new session with it as its
    // controlling terminal on all three streams (the three above are not used), and no other
    // descriptor of ours reaches it.
    std::string terminal;
};

// A started child. Whoever holds it waits for it (wait_child), or leaves that to the end of
// this process.
struct Child {
    pid_t pid = -1;
    Fd in, out, err;  // our ends of the pipes asked for
};

// One child to start: its arguments, its environment and where that environment's PATH
// finds its program.
class ChildCommand {
  public:
    // `set` replaces the cleaned environment's variables of the same names, or adds them.
    ChildCommand(const std::string& program, const Args& args, const EnvList& set = {});
    ChildCommand(const ChildCommand&) = delete;
    ChildCommand& operator=(const ChildCommand&) = delete;
    // 0, ENOENT (nowhere on the child's PATH) or EACCES (found, but not runnable).
    int lookup_error() const { return found_.error; }
    // Every failure to start, the lookup's included, is an error.
    Result<Child> start(const ChildStart& how = {});

  private:
    std::vector<std::string> args_, env_;
    ProgramLookup found_;
};

// The exit code a wait status gives: the code itself, 128+N for death by signal N, or -1
// for neither.
int exit_code_of(int wait_status);

// Waits for the child's end: its exit code as exit_code_of gives it, or -1 when it cannot be
// waited for.
int wait_child(pid_t pid);

}  // namespace vorn::core
