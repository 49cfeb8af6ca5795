#pragma once
// Children of an app running from an AppImage must not inherit the AppImage's library and
// theme variables, or system programs load the bundled libraries and break.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::core {

using EnvChange = std::pair<std::string, std::optional<std::string>>;
using EnvList = std::vector<std::pair<std::string, std::string>>;

// This process's environment, in the platform's order, names and values as UTF-8.
EnvList current_environment();
// One variable of this process's environment as UTF-8; none when unset.
std::optional<std::string> env_value(const std::string& name);
// Sets one variable of this process's environment (the caller keeps other threads out).
void set_env_value(const std::string& name, const std::string& value);

// The changes to apply to a child's environment: (name, none) removes, (name, value) sets.
std::vector<EnvChange> child_environment(const EnvList& env);
std::vector<EnvChange> child_environment();

// The change for one variable under the AppImage folder `appdir`, or none when it stays.
std::optional<EnvChange> clean_env_var(const std::string& appdir, const std::string& name,
                                       const std::string& value);

// The environment a child gets: `env` with `changes` applied, as NAME=VALUE entries.
std::vector<std::string> apply_environment(const EnvList& env,
                                           const std::vector<EnvChange>& changes);

}  // namespace vorn::core
