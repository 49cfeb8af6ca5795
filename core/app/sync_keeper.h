#pragma once
// The app's background keeper of the sync sessions: while the laptop is connected it applies
// the server's sync rules and sets up sharing, at once and then 300 s after each pass.

#include <functional>
#include <string>

#include "host.h"

namespace vorn::core::app {

// One pass: nothing without a home folder or a usable laptop.json; otherwise the rules, then
// sharing whatever the rules gave. Failures go to `report` as "vorn: sync rules: ..." and
// "vorn: file sharing: ..." lines.
void sync_keeper_pass(HostSystem& host, const std::function<void(const std::string&)>& report);

// Passes for ever (or until `keep_going` says stop), sleeping with `sleep` between them.
void run_sync_keeper(
    HostSystem& host, const std::function<void(Duration)>& sleep,
    const std::function<void(const std::string&)>& report,
    const std::function<bool()>& keep_going = [] { return true; });

// The thread's body: a SystemHost, the real sleep and standard error. Never returns.
[[noreturn]] void sync_keeper();

}  // namespace vorn::core::app
