#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "program_lookup.h"

namespace vorn::core {

ProgramLookup find_program(const std::string& program, const std::string& path_value) {
    if (program.empty()) return {"", ENOENT};
    if (program.find('/') != std::string::npos) return {program, 0};
    bool seen_unrunnable = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = path_value.find(':', start);
        const std::string dir =
            path_value.substr(start, colon == std::string::npos ? colon : colon - start);
        const std::string candidate = dir.empty() ? program : dir + "/" + program;
        struct stat st {};
        // A stat that fails, for a folder we may not search or a name that is not there,
        // says nothing about the program: go on, as execvp does.
        if (::stat(candidate.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode) &&
                ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
                return {dir.empty() ? "./" + program : candidate, 0};
            seen_unrunnable = true;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {"", seen_unrunnable ? EACCES : ENOENT};
}

std::string path_of_environment(const std::vector<std::string>& entries) {
    for (const auto& e : entries) {
        if (e.starts_with("PATH=")) return e.substr(5);
    }
    return "/bin:/usr/bin";
}

}  // namespace vorn::core
