// The part of App that is the same on every backend: it works on AppState alone.

#include "app_state.h"

#include <chrono>
#include <future>

#include "plugins.h"

namespace vorn::shell {

core::CoreError no_window(const std::string& label) {
    return core::CoreError::message("there is no window labelled " + label);
}

const AppConfig& App::config() const {
    return app_state(*impl_).config;
}

void App::set_commands(CommandTable commands) {
    AppState& s = app_state(*impl_);
    s.commands = std::move(commands);
    // The shell's own plug-ins stand in the one table beside the app's commands.
    add_plugin_commands(s.commands);
}

void App::on_setup(std::function<core::Status(App&)> hook) {
    app_state(*impl_).setup = std::move(hook);
}

void App::on_second_instance(
    std::function<void(App&, const std::vector<std::string>&, const std::string&)> handler) {
    app_state(*impl_).second_instance = std::move(handler);
}

void App::on_window_event(std::function<void(App&, const WindowEvent&)> handler) {
    app_state(*impl_).window_event = std::move(handler);
}

const std::vector<std::string>& App::args() const {
    return app_state(*impl_).args;
}

void App::post_to_ui(std::function<void()> fn) {
    app_state(*impl_).ui->post(std::move(fn));
}

void App::run_on_ui(const std::function<void()>& fn) {
    AppState& s = app_state(*impl_);
    if (s.on_ui_thread()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    s.ui->post([fn, done] {
        fn();
        done->set_value();
    });
    // A closed queue never runs the task; give up rather than wait for ever.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (s.ui->closed()) return;
}

core::Status App::run_async(std::function<void()> fn) {
    return app_state(*impl_).pool->submit(std::move(fn));
}

void App::emit(const std::string& event, const Json& payload) {
    AppState& s = app_state(*impl_);
    std::lock_guard lock(s.outboxes_mutex);
    for (const auto& [label, outbox] : s.outboxes) outbox->emit(event, payload);
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
    AppState& s = app_state(*impl_);
    std::lock_guard lock(s.outboxes_mutex);
    auto it = s.outboxes.find(label);
    if (it != s.outboxes.end()) it->second->emit(event, payload);
}

}  // namespace vorn::shell
