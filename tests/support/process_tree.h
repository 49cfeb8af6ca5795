#pragma once
// The processes under a process, at any depth, as /proc shows them: WebKit's sandbox puts
// bubblewrap between the app and its web processes.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace vorn::test {

// The processes under `root` whose name (the kernel keeps 15 characters of it) starts with
// `prefix`.
inline std::vector<pid_t> descendants_named(pid_t root, const std::string& prefix) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = e.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (name) state ppid ...: the name may hold spaces and parentheses.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (!(rest >> state >> ppid)) continue;
        const pid_t pid = std::stoi(id);
        parent[pid] = ppid;
        name[pid] = line.substr(open + 1, close - open - 1);
    }
    std::vector<pid_t> out;
    for (const auto& [pid, n] : name) {
        if (!n.starts_with(prefix)) continue;
        for (auto p = parent.find(pid); p != parent.end() && p->second > 1;
             p = parent.find(p->second)) {
            if (p->second == root) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

inline std::vector<pid_t> web_processes_under(pid_t root) {
    return descendants_named(root, "WebKitWebProces");
}

// The names of a process's threads (15 characters each at most), none once it is gone.
inline std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& e : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) out.push_back(name);
    }
    return out;
}

}  // namespace vorn::test
