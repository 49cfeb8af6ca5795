#pragma once
// One running copy per user session: a later launch hands its arguments to the first.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace vorn::shell::win {

class SingleInstance {
  public:
    using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;
    // First process: an instance whose message window (on the calling thread) receives later
    // launches and calls `handler` there. A later process: hands args/cwd to the running one
    // (allowing it the foreground) and answers nullptr. Error: neither could be done.
    static core::Result<std::unique_ptr<SingleInstance>> start(const std::string& app_id,
                                                               const std::vector<std::string>& args,
                                                               const std::string& cwd,
                                                               Handler handler);
    ~SingleInstance();
};

}  // namespace vorn::shell::win
