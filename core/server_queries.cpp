/*
 * Asks the server over ssh for its project folders and its identity and lets only well-formed text
 * through. The listing says why it failed, while the identity query folds every failure into none.
 */
#include "server_queries.h"

#include "project_env.h"
#include "text.h"

namespace vorn::core {

Result<std::vector<std::string>> list_projects(HostSystem& system) {
    auto run = system.run_output("ssh", {"vorn", "ls -1 Code"}, std::nullopt);
    if (!run) return run.error();
    if (!run->success)
        return CoreError::message("cannot list the projects: " + trim(run->stderr_text));
    std::vector<std::string> projects;
    for (const std::string& line : lines(run->stdout_text)) {
        std::string name = trim(line);
        // Names the rule refuses are dropped without an error, so every name returned can stand
        // unquoted in a later remote command.
        if (is_project_folder_name(name)) projects.push_back(std::move(name));
    }
    return projects;
}

std::optional<std::string> read_server_id(HostSystem& system) {
    auto run = system.run_output("ssh", {"vorn", "cat /var/lib/vorn/server_id"}, std::nullopt);
    if (!run || !run->success) return std::nullopt;
    std::string id = trim(run->stdout_text);
    // Counted after trimming, so the line break after the digits does not matter.
    if (id.size() != 32) return std::nullopt;
    for (char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return std::nullopt;
    }
    return id;
}

}  // namespace vorn::core
