#include "run.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app.h"
#include "child_env.h"
#include "command_table.h"
#include "context.h"
#include "folders.h"
#include "gotify/status.h"
#include "main_window.h"
#include "process_start.h"
#include "sessions.h"
#include "setup.h"
#include "update.h"
#include "window_events.h"

namespace vorn::app {

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Detached threads may still be running and the shell has already closed the windows and
// the tray, so the process ends here, without running static destructors under them.
[[noreturn]] void finish(int code) {
    end_process(code);
}

void tidy_path() {
    auto tidied = tidy_path_list(core::env_value("PATH").value_or(""), core::build_os());
    if (tidied) core::set_env_value("PATH", *tidied);
}

struct ContextJob {
    shell::AppConfig config;
    std::string failure;
    bool failed = false;
};

void build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->config = app_context(app_assets());
    } catch (const std::exception& e) {
        job->failed = true;
        job->failure = e.what();
    } catch (...) {
        job->failed = true;
        job->failure = "unknown error";
    }
}

// Built on a thread of its own with a large stack and waited for.
shell::AppConfig context_on_own_thread() {
    ContextJob job;
    if (!run_on_own_stack(context_stack_size, build_context, &job)) {
        shell::report_start_failure("vorn: unable to create thread with 8MiB stack");
        finish(101);
    }
    if (job.failed) {
        shell::report_start_failure("vorn: building the application context failed: " +
                                    job.failure);
        finish(101);
    }
    return std::move(job.config);
}

}  // namespace

std::optional<std::string> tidy_path_list(std::string_view value, core::Os os) {
    std::vector<std::string> entries = core::split_path_list(value, os);
    std::erase_if(entries, [](const std::string& e) { return e.empty(); });
    return core::join_path_list(entries, os);
}

void run(int argc, char** argv) {
    tidy_path();
    if (auto home = core::home_dir()) core::ensure_bin_on_path(*home);
    // From here on threads run: later callers find the tools folder already on PATH.
    core::freeze_path();

    // Never destroyed: finish() ends the process while it is still alive.
    auto* app = new shell::App(context_on_own_thread());
    app->manage(std::make_shared<GotifyStatus>());
    app->manage(std::make_shared<pty::Sessions>());
    shell::CommandTable commands;
    add_page_commands(commands);
    app->set_commands(std::move(commands));
    app->on_setup(app_setup);
    app->on_second_instance(on_second_instance);
    app->on_window_event(window_event_handler);

    // After an update the old process may still hold the single instance for a moment.
    wait_for_previous_instance();
    core::Result<int> code = app->run(argc, argv);
    if (!code) {
        shell::report_start_failure("vorn could not start: " + code.error().text());
        finish(1);
    }
    finish(*code);
}

}  // namespace vorn::app
