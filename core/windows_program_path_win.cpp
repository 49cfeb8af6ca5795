/*
 * Joins the PATH search to the real file system through one Win32 attribute query per candidate.
 */
#include <windows.h>

#include "wide_text.h"
#include "windows_program_path.h"

namespace vorn::core {

std::optional<std::string> find_program_for_child(std::string_view program,
                                                  const std::vector<std::string>& entries) {
    return find_windows_program(program, windows_path_of_environment(entries),
                                [](const std::string& path) {
                                    const DWORD attributes =
                                        ::GetFileAttributesW(wide_from_utf8(path).c_str());
                                    // A folder named `ssh.exe` has attributes too, so the
                                    // directory bit has to rule it out. A failed query counts as
                                    // no file.
                                    return attributes != INVALID_FILE_ATTRIBUTES &&
                                           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
                                });
}

}  // namespace vorn::core
