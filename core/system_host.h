#pragma once

#include <utility>

#include "host.h"

namespace vorn::core {

// The real machine. Stateless: any number may exist, on any threads.
class SystemHost final : public HostSystem {
  public:
    SystemHost();
    Result<CommandOutput> run_output(const std::string& program, const Args& args,
                                     const std::optional<std::string>& input) override;
    Result<CommandOutput> run_output_within(const std::string& program, const Args& args,
                                            const std::optional<std::string>& input,
                                            std::chrono::milliseconds limit,
                                            const std::string& late) override;
    Result<bool> run_status(const std::string& program, const Args& args) override;
    Status start_detached(const std::string& program, const Args& args) override;
    std::string root() override { return "/"; }
    void sleep(Duration d) override;
    std::vector<std::string> resolve_host(const std::string& name) override;
    std::string system_path(const std::string& path) override {
        return join_system_path(root(), path);
    }
};

// How a command body gets the real machine: a SystemHost holds nothing, so each call makes its
// own and no body keeps one.
template <typename F>
auto with_system_host(F&& f) -> decltype(f(std::declval<HostSystem&>())) {
    SystemHost host;
    return f(host);
}

// Called once by each program at start: a child that closes a pipe must not kill us.
void ignore_sigpipe();

}  // namespace vorn::core
