/*
 * Runs a pass, sleeps and repeats. A pass reads the home folder and laptop.json anew, so a laptop
 * connected while the app runs is picked up at the next pass. The loop takes its sleep, report and
 * stop condition from the caller, which lets it run without real time.
 */
#include "sync_keeper.h"

#include <cstdio>

#include "folders.h"
#include "laptop_config.h"
#include "share_sessions.h"
#include "sync_rules.h"
#include "system_host.h"
#include "text_sink.h"

namespace vorn::core::app {

namespace {
constexpr Duration keeper_interval{300, 0};
}

void sync_keeper_pass(HostSystem& host, const std::function<void(const std::string&)>& report) {
    const auto home = home_dir();
    if (!home) return;
    auto record = load_laptop_config(*home);
    if (!record) return;
    // Progress text is dropped here; only failures are reported.
    DiscardSink quiet;
    auto rules = apply_sync_rules(host, config_dir(*home), record->code_dir, quiet);
    if (!rules) report("vorn: sync rules: " + core_error_text(rules.error()) + "\n");
    auto sharing = setup_sharing(host, *home, quiet);
    if (!sharing) report("vorn: file sharing: " + core_error_text(sharing.error()) + "\n");
}

void run_sync_keeper(HostSystem& host, const std::function<void(Duration)>& sleep,
                     const std::function<void(const std::string&)>& report,
                     const std::function<bool()>& keep_going) {
    // The question comes before the pass, so a sleep follows the last pass too.
    while (keep_going()) {
        sync_keeper_pass(host, report);
        sleep(keeper_interval);
    }
}

void sync_keeper() {
    SystemHost host;
    run_sync_keeper(
        host, [&host](Duration d) { host.sleep(d); },
        [](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        });
    // The loop above has no stop condition here; this one keeps the promise of [[noreturn]], since
    // returning would be undefined behaviour.
    for (;;) host.sleep(keeper_interval);
}

}  // namespace vorn::core::app
