#pragma once
// Whole-process time and peak memory of one program run, as the kernel accounts them.

#include <string>
#include <vector>

namespace vorn::bench {

struct Run {
    double seconds = 0;  // wall-clock time from start to reaped
    long peak_kib = 0;   // ru_maxrss of the child (its largest waited-for descendant included)
    int exit_code = -1;
};

// Runs argv[0] (found on PATH) with its output sent to /dev/null.
Run measure(const std::vector<std::string>& argv);

struct Figures {
    double median_seconds = 0;
    long peak_kib = 0;  // the largest over all runs
};
Figures repeat(const std::vector<std::string>& argv, int times);
// Runs several programs one after another as one sample: the sum of their times and the
// largest of their peaks.
Figures repeat_sequence(const std::vector<std::vector<std::string>>& argvs, int times);

void print_ratio(const std::string& what, const Figures& subject, const std::string& reference_name,
                 const Figures& reference);

}  // namespace vorn::bench
