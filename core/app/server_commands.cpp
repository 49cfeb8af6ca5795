#include "server_commands.h"

#include "git_accounts.h"
#include "server_queries.h"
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

Result<Json> env_save(HostSystem& system, const std::string& project, const std::vector<Var>& set,
                      const std::vector<std::string>& unset) {
    return answer(save_project_env(system, project, set, unset));
}

Result<Json> env_projects(HostSystem& system) {
    return answer(list_projects(system));
}

Result<Json> git_status(HostSystem& system) {
    return answer(read_git_status(system));
}

Result<Json> git_add_account(HostSystem& system, const std::string& name, const std::string& host,
                             const std::vector<std::string>& owners,
                             const std::optional<std::string>& token,
                             const std::optional<std::string>& user) {
    std::optional<TokenCredential> credential;
    if (token && !trim(*token).empty()) credential = TokenCredential{user.value_or(""), *token};
    return answer(add_git_account(system, name, host, owners, credential));
}

Result<Json> git_default_key(HostSystem& system) {
    return answer(read_git_key(system));
}

Result<Json> git_remove_account(HostSystem& system, const std::string& name) {
    return answer(remove_git_account(system, name));
}

Result<Json> git_test(HostSystem& system, const std::string& url, bool write) {
    return answer(test_git_access(system, url, write));
}

Result<Json> git_trust(HostSystem& system, const std::string& host,
                       const std::string& fingerprint) {
    return answer(trust_git_host(system, host, fingerprint));
}

}  // namespace vorn::core::app
