/*
 * Reads and sets this process's environment through the C library, with names and values passed on
 * as the bytes they are.
 */
#include <cstdlib>
#include <cstring>

#include "child_env.h"

extern char** environ;

namespace vorn::core {

EnvList current_environment() {
    EnvList env;
    for (char** e = environ; e && *e; ++e) {
        // The first '=' splits, so "A=b=c" gives "A" and "b=c"; an entry without one is skipped.
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        env.emplace_back(std::string(static_cast<const char*>(*e), eq), std::string(eq + 1));
    }
    return env;
}

std::optional<std::string> env_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_env_value(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace vorn::core
