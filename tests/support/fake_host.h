#pragma once
// A HostSystem for tests: answers scripted replies per program and arguments and records
// every call, with its standard input, so a test can assert what ran and what it was fed.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace vorn::test {

using core::Args;
using core::CommandOutput;

struct Call {
    std::string program;
    Args args;
    std::optional<std::string> input;  // none: the null device (and for run_status)
    bool status_call = false;          // run_status rather than run_output
    bool detached = false;             // start_detached: started, never waited for
};

CommandOutput ok_output(std::string stdout_text = "", std::string stderr_text = "");
CommandOutput failed_output(std::string stderr_text = "", int code = 1, std::string stdout_text = "");

class FakeHost : public core::HostSystem {
public:
    using Handler = std::function<core::Result<CommandOutput>(const Call&)>;

    // Replies for `program` called with exactly `args`. Several replies for one key are used
    // in turn; the last one repeats.
    void on(const std::string& program, const Args& args, CommandOutput reply);
    void on(const std::string& program, const Args& args, Handler handler);
    // Replies for `program` whatever its arguments, when no exact rule matches.
    void on_any(const std::string& program, CommandOutput reply);
    void on_any(const std::string& program, Handler handler);
    // run_status results; unscripted programs succeed.
    void on_status(const std::string& program, core::Result<bool> reply);
    void on_resolve(const std::string& name, std::vector<std::string> addresses);
    // system_path maps into this folder (a fixture root) instead of "/".
    void set_root(std::string root) { root_ = std::move(root); }

    const std::vector<Call>& calls() const { return calls_; }
    // The calls of one program, in order.
    std::vector<Call> calls_of(const std::string& program) const;
    // Every argument of every call, for "this secret never appeared in an argument" checks.
    bool any_argument_contains(const std::string& needle) const;

    core::Result<CommandOutput> run_output(const std::string& program, const Args& args,
                                           const std::optional<std::string>& input) override;
    core::Result<bool> run_status(const std::string& program, const Args& args) override;
    // Recorded; succeeds unless the program has a failed run_status reply scripted.
    core::Status start_detached(const std::string& program, const Args& args) override;
    std::string root() override { return root_; }
    void sleep(core::Duration d) override { slept_.push_back(d); }
    std::vector<std::string> resolve_host(const std::string& name) override;
    std::string system_path(const std::string& path) override { return core::join_system_path(root_, path); }

    const std::vector<core::Duration>& slept() const { return slept_; }

private:
    struct Rule {
        std::vector<Handler> replies;
        std::size_t next = 0;
    };
    core::Result<CommandOutput> answer(Rule& rule, const Call& call);

    std::map<std::pair<std::string, Args>, Rule> exact_;
    std::map<std::string, Rule> any_;
    std::map<std::string, std::vector<core::Result<bool>>> status_;
    std::map<std::string, std::vector<std::string>> resolve_;
    std::vector<Call> calls_;
    std::vector<core::Duration> slept_;
    std::string root_ = "/";
};

}  // namespace vorn::test
