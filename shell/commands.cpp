/*
 * Stores commands in a map ordered by name, looks them up, and words the refusal for a name that
 * is not there.
 */
#include "commands.h"

namespace vorn::shell {

void CommandTable::add(std::string name, RunOn run_on, DescribedBody body) {
    // Adding a name again replaces its earlier command.
    commands_[std::move(name)] = Command{run_on, std::move(body.body), std::move(body.args),
                                       std::move(body.check)};
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::string command_not_found_text(std::string_view name) {
    std::string s = "Command ";
    s.append(name).append(" not found");
    return s;
}

}  // namespace vorn::shell
