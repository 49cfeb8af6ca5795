#pragma once
// Where a program named by a bare name is found on Windows: along PATH, nowhere else.
// CreateProcess's own search looks in the starting program's folder and the current folder
// first, where whatever lies there (a download, a file of a project) would run in its place.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::core {

// The PATH value among NAME=VALUE entries, the name in any letter case; empty when none.
std::string windows_path_of_environment(const std::vector<std::string>& entries);

// What to start for `program`: a name with a folder part ('\', '/' or a drive's ':') as it
// is; a bare name in each folder of `path_value` in order (entries split as Windows does,
// empty ones skipped), the first candidate that `is_file` accepts. ".exe" is added to a name
// without an extension, as CreateProcess does. None when no folder has it.
std::optional<std::string> find_windows_program(
    std::string_view program, std::string_view path_value,
    const std::function<bool(const std::string&)>& is_file);

// Windows builds: find_windows_program on the PATH of the environment `entries` that a child
// will get, with the file system's answer to whether a candidate is a file.
std::optional<std::string> find_program_for_child(std::string_view program,
                                                  const std::vector<std::string>& entries);

}  // namespace vorn::core
