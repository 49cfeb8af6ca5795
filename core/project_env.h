#pragma once
// A project's environment variables on the server: read from its .env file over SSH, changed
// only through the server's own command, with the values on standard input.

#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "json_reader.h"
#include "result.h"

namespace vorn::core {

struct Var {
    std::string key;
    std::string value;
};

// From the pages: an object with the text members key and value (others skipped, none
// twice), or an array of the two texts.
void read_into(JsonReader& r, Var& out);

// Not empty, an ASCII letter or digit first, then ASCII letters, digits, '-', '.' and '_':
// such a name can stand unquoted in a remote command.
bool is_project_folder_name(std::string_view text);
// Not empty, an ASCII letter or '_' first, then ASCII letters, digits, '_' and '.'.
bool is_env_var_name(std::string_view text);

// The variables of a .env text in the order of first appearance; a repeated key keeps its
// first place and takes the last value. Lines it cannot use are skipped.
std::vector<Var> parse_env_file(std::string_view text);

Result<std::vector<Var>> read_project_env(HostSystem& system, const std::string& project);
// Checks everything before anything runs; then sets, then unsets.
Status save_project_env(HostSystem& system, const std::string& project, const std::vector<Var>& set,
                        const std::vector<std::string>& unset);

}  // namespace vorn::core
