/*
 * Runs programs as child processes and reduces their wall time and peak memory to figures that can
 * be compared. One call starts a program and reaps it with wait4, which also hands back that
 * child's resource usage. Samples are built from such runs, one program after another, then sorted
 * for the median; a single program is a sequence of one.
 */
#include "measure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

extern char** environ;

namespace vorn::bench {

// When the program cannot be started, the Run comes back with its defaults: zero seconds and exit
// code -1.
Run measure(const std::vector<std::string>& argv) {
    // These pointers borrow the strings in `argv`, which outlive the spawn. posix_spawnp needs the
    // closing null to find the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading /dev/null gives end of file at once, so a program that reads its input does not wait
    // for the keyboard.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    int status = 0;
    rusage usage{};
    // A signal can interrupt wait4 before the child has ended; then it is called again.
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_kib = usage.ru_maxrss;
    // A child ended by a signal gets the shell's convention: SIGKILL, 9, gives 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

Figures repeat_sequence(const std::vector<std::vector<std::string>>& argvs, int times) {
    std::vector<double> seconds;
    Figures f;
    for (int i = 0; i < times; ++i) {
        double total = 0;
        for (const auto& argv : argvs) {
            const Run r = measure(argv);
            total += r.seconds;
            // The largest and not the sum, because the programs of a sample do not run at the same
            // time.
            f.peak_kib = std::max(f.peak_kib, r.peak_kib);
        }
        seconds.push_back(total);
    }
    std::sort(seconds.begin(), seconds.end());
    // Needs at least one sample. An even count takes the upper of the middle two: of 50 samples,
    // index 25, the 26th.
    f.median_seconds = seconds[seconds.size() / 2];
    return f;
}

Figures repeat(const std::vector<std::string>& argv, int times) {
    return repeat_sequence({argv}, times);
}

void print_ratio(const std::string& what, const Figures& subject, const std::string& reference_name,
                 const Figures& reference) {
    // Ratios are subject over reference: 3 ms beside 2 ms prints x1.50. A zero reference prints
    // x0.00 instead of dividing by zero.
    std::printf(
        "%s: %.2f ms, peak %ld KiB | %s: %.2f ms, peak %ld KiB | time x%.2f, memory x%.2f\n",
        what.c_str(), subject.median_seconds * 1000, subject.peak_kib, reference_name.c_str(),
        reference.median_seconds * 1000, reference.peak_kib,
        reference.median_seconds > 0 ? subject.median_seconds / reference.median_seconds : 0.0,
        reference.peak_kib > 0 ? static_cast<double>(subject.peak_kib) / reference.peak_kib : 0.0);
}

}  // namespace vorn::bench
