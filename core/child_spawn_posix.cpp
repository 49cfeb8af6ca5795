/*
 * Starts children with posix_spawn and turns their wait statuses into exit codes. The ChildCommand
 * constructor settles the arguments, the environment and the program's path; start then describes
 * the streams, folder, session and group as file actions and attributes, and spawns. The child
 * carries these out itself before the program runs, files first to last in the order they were
 * added. Pipe ends meant for the caller travel back in Child, whose pid goes to wait_child.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include "child_spawn.h"

namespace vorn::core {

namespace {

// Owns the spawn attributes and presets the signal state. Ignored signals and the signal mask
// survive an exec, so without this a child would inherit our ignored SIGPIPE or blocked signals.
struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() {
        posix_spawnattr_init(&attr);
        sigset_t defaults, empty;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &empty);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

// Both ends close on exec: the child gets its end only as the standard stream it is put on.
bool open_pipe(Fd& read, Fd& write) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
}

// The null-ended array that posix_spawn takes for argv and envp. It points into `texts`, which
// must neither change nor go away while the array is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

ChildCommand::ChildCommand(const std::string& program, const Args& args, const EnvList& set)
    : env_(apply_environment(current_environment(), child_environment())) {
    args_.push_back(program);
    args_.insert(args_.end(), args.begin(), args.end());
    // Variables in `set` are taken out first and added afterwards, so each name appears once even
    // if the cleaning kept it, and one the cleaning removed can come back.
    std::erase_if(env_, [&](const std::string& e) {
        const std::string name = e.substr(0, e.find('='));
        return std::any_of(set.begin(), set.end(),
                           [&](const auto& kv) { return kv.first == name; });
    });
    for (const auto& [name, value] : set) env_.push_back(name + "=" + value);
    // Looked up last, so that a PATH given in `set` decides where the program is found. args_[0]
    // keeps the name as given, while start runs found_.path.
    found_ = find_program(program, path_of_environment(env_));
}

Result<Child> ChildCommand::start(const ChildStart& how) {
    FileActions files;
    Child child;
    // The child's ends, closed here once it has them.
    Fd theirs[3];
    if (!how.terminal.empty()) {
        // Opened by the new session's leader without O_NOCTTY, it becomes the controlling
        // terminal.
        posix_spawn_file_actions_addopen(&files.actions, 0, how.terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&files.actions, 0, 1);
        posix_spawn_file_actions_adddup2(&files.actions, 0, 2);
        // Nothing of ours (other sessions' terminals above all) may leak into the child.
        posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
    } else {
        const ChildStream streams[3] = {how.in, how.out, how.err};
        Fd* ours[3] = {&child.in, &child.out, &child.err};
        for (int i = 0; i < 3; ++i) {
            if (streams[i] == ChildStream::Null) {
                posix_spawn_file_actions_addopen(&files.actions, i, "/dev/null",
                                                 i == 0 ? O_RDONLY : O_WRONLY, 0);
            } else if (streams[i] == ChildStream::Pipe) {
                // The child reads its input and writes the other two, so for stream 0 it gets the
                // read end and for 1 and 2 the write end.
                const bool opened =
                    i == 0 ? open_pipe(theirs[i], *ours[i]) : open_pipe(*ours[i], theirs[i]);
                if (!opened) return CoreError::from_errno();
                posix_spawn_file_actions_adddup2(&files.actions, theirs[i].get(), i);
            }
        }
    }
    if (!how.cwd.empty()) posix_spawn_file_actions_addchdir_np(&files.actions, how.cwd.c_str());

    SpawnAttr attr;
    short flags = 0;
    // Setting flags replaces the whole set, so the constructor's two signal flags are read back
    // and extended; otherwise they would be lost.
    posix_spawnattr_getflags(&attr.attr, &flags);
    if (!how.terminal.empty()) flags = static_cast<short>(flags | POSIX_SPAWN_SETSID);
    if (how.own_group) {
        flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&attr.attr, 0);
    }
    posix_spawnattr_setflags(&attr.attr, flags);

    if (found_.error != 0) return CoreError::os(found_.error);
    auto argv = pointers(args_);
    auto envp = pointers(env_);
    const int rc = ::posix_spawn(&child.pid, found_.path.c_str(), &files.actions, &attr.attr,
                                 argv.data(), envp.data());
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) return CoreError::os(rc);
    // Leaving closes our copies of the child's pipe ends. Were the write end of its output still
    // open here, a reader of child.out would never see the end.
    return child;
}

int exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // Death by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal handled during the wait interrupts it without the child having ended, so the
        // wait is taken up again.
        if (errno != EINTR) return -1;
    }
    return exit_code_of(status);
}

}  // namespace vorn::core
