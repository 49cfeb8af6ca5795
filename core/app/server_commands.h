#pragma once
// Page-command bodies for the server's variables, Git accounts and project list. Each takes
// its arguments already read and answers a JSON value or the error's text.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_reply.h"
#include "host.h"
#include "project_env.h"

namespace vorn::core::app {

Json var_to_json(const Var& var);

Result<Json> env_read(HostSystem& system, const std::string& project);
Result<Json> env_save(HostSystem& system, const std::string& project, const std::vector<Var>& set,
                      const std::vector<std::string>& unset);
Result<Json> env_projects(HostSystem& system);

Result<Json> git_status(HostSystem& system);
// A token that is null or blank counts as none; then the user is ignored.
Result<Json> git_add_account(HostSystem& system, const std::string& name, const std::string& host,
                             const std::vector<std::string>& owners,
                             const std::optional<std::string>& token,
                             const std::optional<std::string>& user);
Result<Json> git_default_key(HostSystem& system);
Result<Json> git_remove_account(HostSystem& system, const std::string& name);
Result<Json> git_test(HostSystem& system, const std::string& url, bool write);
Result<Json> git_trust(HostSystem& system, const std::string& host, const std::string& fingerprint);

}  // namespace vorn::core::app
