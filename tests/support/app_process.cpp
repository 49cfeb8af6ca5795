/*
 * Starts a program with posix_spawn, follows it with waitpid and kills it if it is still running
 * when its object goes. The constructor lays the requested changes over the current environment,
 * redirects the streams and spawns. After that status_ stays empty until running() reaps the
 * child; wait_exit() polls running(), and the destructor asks it whether a kill is still needed.
 */
#include "app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "temp_dir.h"

extern char** environ;

namespace vorn::test {

namespace {

// Entries are split at the first '=', so "A=b=c" sets A to "b=c". Changes apply in order: the last
// one for a name wins, and removing an absent name does nothing.
std::vector<std::string> merged_environment(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const std::string& c : changes) {
        auto eq = c.find('=');
        if (eq == std::string::npos)
            vars.erase(c);
        else
            vars[c.substr(0, eq)] = c.substr(eq + 1);
    }
    std::vector<std::string> out;
    for (auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

// Exit with 3 gives 3; death by SIGKILL (signal 9) gives 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::filesystem::path app_binary() {
    // The package's tests run the window's tests on the app as the package installs it.
    if (const char* other = std::getenv("VORN_APP_UNDER_TEST"); other && *other) return other;
    return build_dir() / "app" / "vorn-laptop-app";
}

AppProcess::AppProcess(std::filesystem::path program, Options options)
    : stderr_file_(options.stderr_file) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must be complete by now: growing it could move the
    // strings.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = merged_environment(options.env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!options.stdout_file.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.stderr_file.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.stderr_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The error number is returned, not left in errno. PATH is not searched, so the program must
    // be given as a path.
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
}

AppProcess::~AppProcess() {
    // A child that has ended is reaped here, so the kill below goes to one not yet waited for,
    // whose pid cannot have passed to another process.
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool AppProcess::running() {
    if (status_) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        // A child can be reaped only once, so its status is kept for later calls.
        status_ = decode_status(status);
        return false;
    }
    return r == 0;
}

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds limit) {
    eventually([&] { return !running(); }, limit);
    return status_;
}

std::string AppProcess::stderr_text() const {
    return stderr_file_.empty() ? std::string() : read_text(stderr_file_);
}

}  // namespace vorn::test
