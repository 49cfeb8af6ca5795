#pragma once
// The registration of the application's own commands: name to body, each run either on the
// UI thread inside the call (Sync) or on a worker thread of its own (Async).

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "call.h"
#include "json.h"
#include "result.h"

namespace vorn::shell {

enum class RunOn { Sync, Async };

// A body answers with a JSON value or an error text (CoreError's text). A body that answers
// the call itself (call.resolve / call.reject) may return anything: the first answer wins.
using CommandBody = std::function<core::Result<Json>(const Call&)>;

struct Command {
    RunOn run_on = RunOn::Sync;
    CommandBody body;
};

class CommandTable {
  public:
    void add(std::string name, RunOn run_on, CommandBody body);
    // Exact, case-sensitive match; null when the name is not registered.
    const Command* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

// "Command {name} not found"
std::string command_not_found_text(std::string_view name);

}  // namespace vorn::shell
