/*
 * Supplies the fallback bodies for hosts that cannot start detached programs or enforce a time
 * limit, and the path join for hosts with a root of their own.
 */
#include "host.h"

namespace vorn::core {

Status HostSystem::start_detached(const std::string& program, const Args&) {
    return CoreError::message("cannot start " + program + " without waiting on this host");
}

Result<CommandOutput> HostSystem::run_output_within(const std::string& program, const Args& args,
                                                    const std::optional<std::string>& input,
                                                    std::chrono::milliseconds, const std::string&) {
    return run_output(program, args, input);
}

std::string join_system_path(const std::string& root, const std::string& path) {
    std::size_t i = 0;
    while (i < path.size() && path[i] == '/') ++i;
    // Root "/srv" or "/srv/" with "//etc" gives "/srv/etc"; a path of slashes alone returns the
    // root unchanged.
    std::string out = root;
    if (i == path.size()) return out;
    if (out.empty() || out.back() != '/') out += '/';
    out += path.substr(i);
    return out;
}

}  // namespace vorn::core
