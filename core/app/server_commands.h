#pragma once
// Page-command bodies for the server's variables and Git accounts that do more than call the
// core (the rest are registered with the core's own functions). Each takes its arguments
// already read and answers a value for the page or the error's text.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host.h"
#include "page_json.h"
#include "project_env.h"

namespace vorn::core::app {

Json var_to_json(const Var& var);

Result<Json> env_read(HostSystem& system, const std::string& project);
// A token that is null or blank counts as none; then the user is ignored.
Result<std::string> git_add_account(HostSystem& system, const std::string& name,
                                    const std::string& host, const std::vector<std::string>& owners,
                                    const std::optional<std::string>& token,
                                    const std::optional<std::string>& user);

}  // namespace vorn::core::app
