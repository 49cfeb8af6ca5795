#pragma once
// The registration of the application's own commands: name to body, each run either on the
// UI thread inside the call (Sync) or on a worker of the shell's bounded pool (Async).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "call.h"
#include "json.h"
#include "result.h"

namespace vorn::shell {

enum class RunOn { Sync, Async };

// A body answers with a JSON value or an error text (CoreError's text). A body that answers
// the call itself (call.resolve / call.reject) may return anything: the first answer wins; one
// that hands the call on to be answered later calls call.keep() first.
using CommandBody = std::function<core::Result<Json>(const Call&)>;

// One argument a body reads: its key, the type the dispatcher reads it as ("string", "bool",
// "u16", "u32", "u64", "strings", "json", "channel", or a record's own name), and whether it
// may be absent or null. Kept beside the body so that tools and the page tests know exactly
// the keys the bodies read.
struct ArgSpec {
    std::string key;
    std::string type;
    bool optional = false;
};

// Reads a call's arguments as the body would and answers the first refusal, without running the
// body (the page tests ask it what the dispatcher would refuse).
using ArgsCheck = std::function<core::Status(const Call&)>;

// A body with the arguments it reads, in the order it reads them (made by typed() or none(),
// typed.h).
struct DescribedBody {
    CommandBody body;
    std::vector<ArgSpec> args;
    ArgsCheck check;
};

struct Command {
    RunOn run_on = RunOn::Sync;
    CommandBody body;
    std::vector<ArgSpec> args;
    ArgsCheck check;
};

class CommandTable {
  public:
    void add(std::string name, RunOn run_on, DescribedBody body);
    // Exact, case-sensitive match; null when the name is not registered.
    const Command* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }
    // Every command, by name.
    const std::map<std::string, Command, std::less<>>& all() const { return commands_; }

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

// "Command {name} not found"
std::string command_not_found_text(std::string_view name);

}  // namespace vorn::shell
