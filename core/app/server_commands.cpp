#include "server_commands.h"

#include "git_accounts.h"
#include "server_queries.h"
#include "text.h"

namespace vorn::core::app {

namespace {

template <typename T>
CommandReply reply(Result<T> result) {
    if (!result) return core_error_text(result.error());
    return Json(std::move(*result));
}

CommandReply reply(Status result) {
    if (!result) return core_error_text(result.error());
    return Json(nullptr);
}

}  // namespace

Json var_to_json(const Var& var) {
    Json out = Json::object();
    out["key"] = var.key;
    out["value"] = var.value;
    return out;
}

CommandReply env_read(HostSystem& system, const std::string& project) {
    auto vars = read_project_env(system, project);
    if (!vars) return core_error_text(vars.error());
    Json out = Json::array();
    for (const Var& v : *vars) out.push_back(var_to_json(v));
    return out;
}

CommandReply env_save(HostSystem& system, const std::string& project, const std::vector<Var>& set,
                      const std::vector<std::string>& unset) {
    return reply(save_project_env(system, project, set, unset));
}

CommandReply env_projects(HostSystem& system) {
    return reply(list_projects(system));
}

CommandReply git_status(HostSystem& system) {
    return reply(read_git_status(system));
}

CommandReply git_add_account(HostSystem& system, const std::string& name, const std::string& host,
                             const std::vector<std::string>& owners,
                             const std::optional<std::string>& token,
                             const std::optional<std::string>& user) {
    std::optional<TokenCredential> credential;
    if (token && !trim(*token).empty()) credential = TokenCredential{user.value_or(""), *token};
    return reply(add_git_account(system, name, host, owners, credential));
}

CommandReply git_default_key(HostSystem& system) {
    return reply(read_git_key(system));
}

CommandReply git_remove_account(HostSystem& system, const std::string& name) {
    return reply(remove_git_account(system, name));
}

CommandReply git_test(HostSystem& system, const std::string& url, bool write) {
    return reply(test_git_access(system, url, write));
}

CommandReply git_trust(HostSystem& system, const std::string& host,
                       const std::string& fingerprint) {
    return reply(trust_git_host(system, host, fingerprint));
}

}  // namespace vorn::core::app
