/*
 * Plays the host system from scripts held in maps and starts no process. The on functions fill the
 * maps; each run or start first appends to calls_, then looks up its reply, so calls_ keeps the
 * order across all programs. Output replies advance an index and stay stored, while status replies
 * are erased as they are used; in both cases the last one stays and repeats.
 */
#include "fake_host.h"

namespace vorn::test {

CommandOutput ok_output(std::string stdout_text, std::string stderr_text) {
    return CommandOutput{std::move(stdout_text), std::move(stderr_text), true, 0};
}

// The error text comes first in the parameters, but CommandOutput takes standard output first,
// hence the swap.
CommandOutput failed_output(std::string stderr_text, int code, std::string stdout_text) {
    return CommandOutput{std::move(stdout_text), std::move(stderr_text), false, code};
}

void FakeHost::on(const std::string& program, const Args& args, CommandOutput reply) {
    on(program, args, [reply](const Call&) -> core::Result<CommandOutput> { return reply; });
}

void FakeHost::on(const std::string& program, const Args& args, Handler handler) {
    exact_[{program, args}].replies.push_back(std::move(handler));
}

void FakeHost::on_any(const std::string& program, CommandOutput reply) {
    on_any(program, [reply](const Call&) -> core::Result<CommandOutput> { return reply; });
}

void FakeHost::on_any(const std::string& program, Handler handler) {
    any_[program].replies.push_back(std::move(handler));
}

void FakeHost::on_status(const std::string& program, core::Result<bool> reply) {
    status_[program].push_back(std::move(reply));
}

// A second script for the same name replaces the first; replies do not queue here.
void FakeHost::on_resolve(const std::string& name, std::vector<std::string> addresses) {
    resolve_[name] = std::move(addresses);
}

std::vector<Call> FakeHost::calls_of(const std::string& program) const {
    std::vector<Call> out;
    for (const Call& c : calls_) {
        if (c.program == program) out.push_back(c);
    }
    return out;
}

// Program names are searched too, but not standard input. An empty needle matches as soon as one
// call is recorded.
bool FakeHost::any_argument_contains(const std::string& needle) const {
    for (const Call& c : calls_) {
        if (c.program.find(needle) != std::string::npos) return true;
        for (const std::string& a : c.args) {
            if (a.find(needle) != std::string::npos) return true;
        }
    }
    return false;
}

core::Result<CommandOutput> FakeHost::answer(Rule& rule, const Call& call) {
    // With two replies, next runs 0, 1, 2 and the index 0, 1, 1, so the second repeats. A rule is
    // created together with its first reply, which keeps size() - 1 from wrapping. A reply added
    // after the others were used is the next one given.
    Handler& h = rule.replies[std::min(rule.next, rule.replies.size() - 1)];
    if (rule.next < rule.replies.size()) ++rule.next;
    return h(call);
}

core::Result<CommandOutput> FakeHost::run_output(const std::string& program, const Args& args,
                                                 const std::optional<std::string>& input) {
    // Recorded before the reply is chosen, so a handler that reads calls() finds its own call
    // last.
    calls_.push_back(Call{program, args, input, false});
    const Call& call = calls_.back();
    // Exact arguments win over on_any(). The handler gets a copy because a nested call from it may
    // grow calls_ and move its elements.
    if (auto it = exact_.find({program, args}); it != exact_.end()) return answer(it->second, Call(call));
    if (auto it = any_.find(program); it != any_.end()) return answer(it->second, Call(call));
    // An unscripted program behaves like one that is not installed.
    return CommandOutput{"", program + ": not found", false, -1};
}

core::Result<bool> FakeHost::run_status(const std::string& program, const Args& args) {
    calls_.push_back(Call{program, args, std::nullopt, true});
    auto it = status_.find(program);
    if (it == status_.end() || it->second.empty()) return true;
    core::Result<bool> r = it->second.front();
    // The last reply is never erased: scripted false then true, the calls give false, true, true.
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return r;
}

core::Status FakeHost::start_detached(const std::string& program, const Args& args) {
    calls_.push_back(Call{program, args, std::nullopt, false, true});
    auto it = status_.find(program);
    // Shares the run_status script but only looks at the front reply, without using it up. Just a
    // reply holding an error fails the start; one holding false still counts as started.
    if (it == status_.end() || it->second.empty() || it->second.front().ok()) return {};
    return it->second.front().error();
}

std::vector<std::string> FakeHost::resolve_host(const std::string& name) {
    auto it = resolve_.find(name);
    return it == resolve_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace vorn::test
