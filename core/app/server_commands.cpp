/*
 * Reads a project's variables into the JSON array the page gets, and hands a new Git account to
 * the core with the question of its token already settled. A core error goes back as it came.
 */
#include "server_commands.h"

#include "git_accounts.h"
#include "text.h"

namespace vorn::core::app {

Json var_to_json(const Var& var) {
    Json out = Json::object();
    out["key"] = var.key;
    out["value"] = var.value;
    return out;
}

Result<Json> env_read(HostSystem& system, const std::string& project) {
    auto vars = read_project_env(system, project);
    if (!vars) return vars.error();
    Json out = Json::array();
    for (const Var& v : *vars) out.push_back(var_to_json(v));
    return out;
}

Result<std::string> git_add_account(HostSystem& system, const std::string& name,
                                    const std::string& host, const std::vector<std::string>& owners,
                                    const std::optional<std::string>& token,
                                    const std::optional<std::string>& user) {
    std::optional<TokenCredential> credential;
    // The trim only decides whether there is a token: the text itself goes on untrimmed, and a
    // missing user becomes an empty string.
    if (token && !trim(*token).empty()) credential = TokenCredential{user.value_or(""), *token};
    return add_git_account(system, name, host, owners, credential);
}

}  // namespace vorn::core::app
