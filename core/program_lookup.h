#pragma once
// Where a child program is started from. The lookup uses the PATH the child itself gets, not
// ours: inside an AppImage our PATH leads to bundled tools that cannot run without the
// library paths the child's cleaned environment no longer has.

#include <string>
#include <vector>

namespace vorn::core {

struct ProgramLookup {
    std::string path;  // what to start; empty when error is set
    int error = 0;     // 0, ENOENT (nowhere on PATH) or EACCES (found, but not runnable)
};

// As execvp looks a program up: a name holding '/' is taken as it is; otherwise each entry of
// `path_value` (an empty entry is the current folder) is tried in order. An entry that cannot
// be searched is skipped; EACCES is kept only when the program is there but cannot be run.
ProgramLookup find_program(const std::string& program, const std::string& path_value);

// The PATH value of NAME=VALUE environment entries; the C library's default when none.
std::string path_of_environment(const std::vector<std::string>& entries);

}  // namespace vorn::core
