// The part of App that is the same on every backend: it works on AppState and the backend's
// native hooks alone.

#include "app_state.h"

#include <chrono>
#include <future>

#include "plugins.h"

namespace vorn::shell {

core::CoreError no_window(const std::string& label) {
    return core::CoreError::message("there is no window labelled " + label);
}

core::CoreError not_running() {
    return core::CoreError::message("the shell is not running");
}

const AppConfig& App::config() const {
    // app_state() gives the backend's Impl as its AppState base, which is how the methods here do
    // without any backend type.
    return app_state(*impl_).config;
}

void App::set_commands(CommandTable commands) {
    AppState& s = app_state(*impl_);
    // The assignment replaces the whole table, so the plug-ins have to be added after it. In the
    // other order their commands would be lost.
    s.commands = std::move(commands);
    // The shell's own plug-ins stand in the one table beside the app's commands.
    add_plugin_commands(s.commands);
}

void App::on_setup(std::function<core::Status(App&)> hook) {
    // There is one slot for each kind of handler, so a later call replaces the earlier handler.
    app_state(*impl_).setup = std::move(hook);
}

void App::on_second_instance(
    std::function<void(App&, const std::vector<std::string>&, const std::string&)> handler) {
    app_state(*impl_).second_instance = std::move(handler);
}

void App::on_window_event(std::function<void(App&, const WindowEvent&)> handler) {
    app_state(*impl_).window_event = std::move(handler);
}

void App::exit(int code) {
    // The code is stored before quit(), so it is in place when the loop ends and run() returns it.
    // From another thread both steps are queued together, and exit() returns before they have
    // happened.
    auto quit = [this, code] {
        AppState& s = app_state(*impl_);
        s.exit_code = code;
        s.quit();
    };
    if (app_state(*impl_).on_ui_thread())
        quit();
    else
        post_to_ui(quit);
}

core::Status App::create_window(const WindowOptions& options) {
    AppState& s = app_state(*impl_);
    // The methods that take an existing window do not test `started`: for them a label that find()
    // does not know is the error.
    if (!s.started) return not_running();
    return s.create_window(options);
}

bool App::has_window(const std::string& label) const {
    return app_state(*impl_).find(label) != nullptr;
}

std::vector<std::string> App::window_labels() const {
    return app_state(*impl_).window_labels();
}

// `fn(state, window)` for the window of `label`, or the error that there is none.
template <typename R, typename Fn>
R on_window(App::Impl& impl, const std::string& label, Fn&& fn) {
    AppState& s = app_state(impl);
    WindowState* w = s.find(label);
    // R is named by the caller because this return and `fn`'s must both convert to it: the error
    // becomes a failed Status or a failed Result. `fn` therefore never sees a null window.
    if (!w) return no_window(label);
    return fn(s, *w);
}

core::Status App::show_window(const std::string& label) {
    return on_window<core::Status>(*impl_, label, [](AppState& s, WindowState& w) {
        s.show_window(w);
        return core::Status{};
    });
}

core::Status App::hide_window(const std::string& label) {
    return on_window<core::Status>(*impl_, label, [](AppState& s, WindowState& w) {
        s.hide_window(w);
        return core::Status{};
    });
}

core::Status App::focus_window(const std::string& label) {
    return on_window<core::Status>(*impl_, label, [](AppState& s, WindowState& w) {
        s.focus_window(w);
        return core::Status{};
    });
}

bool App::is_window_visible(const std::string& label) const {
    const AppState& s = app_state(*impl_);
    const WindowState* w = s.find(label);
    // An unknown label reads as not visible instead of giving an error, and the `&&` keeps the
    // null pointer from being dereferenced.
    return w && s.window_visible(*w);
}

core::Status App::close_window(const std::string& label) {
    return on_window<core::Status>(*impl_, label, [](AppState& s, WindowState& w) {
        s.close_window(w);
        return core::Status{};
    });
}

core::Result<Size> App::inner_size(const std::string& label) const {
    return on_window<core::Result<Size>>(
        *impl_, label, [](AppState& s, WindowState& w) { return s.window_inner_size(w); });
}

core::Status App::set_inner_size(const std::string& label, Size size) {
    return on_window<core::Status>(*impl_, label, [size](AppState& s, WindowState& w) {
        // The window is looked up first, so a bad size for an unknown label reports the missing
        // window. A size of 0 by 600 stops here, which keeps the promise made to resize_window
        // that both sides are positive.
        if (size.width <= 0 || size.height <= 0)
            return core::Status(core::CoreError::message("a window size must be positive"));
        return s.resize_window(w, size);
    });
}

core::Result<Position> App::outer_position(const std::string& label) const {
    return on_window<core::Result<Position>>(
        *impl_, label, [](AppState& s, WindowState& w) { return s.window_position(w); });
}

core::Status App::set_outer_position(const std::string& label, Position position) {
    // Coordinates are passed on without a range check, as negative ones are valid: a display to
    // the left of the primary one has them.
    return on_window<core::Status>(*impl_, label, [position](AppState& s, WindowState& w) {
        return s.move_window(w, position);
    });
}

core::Result<double> App::scale_factor(const std::string& label) const {
    return on_window<core::Result<double>>(
        *impl_, label, [](AppState& s, WindowState& w) { return s.window_scale(w); });
}

const std::vector<std::string>& App::args() const {
    return app_state(*impl_).args;
}

void App::post_to_ui(std::function<void()> fn) {
    // `ui` is used without a null test, so the backend must have set it before the first post.
    app_state(*impl_).ui->post(std::move(fn));
}

void App::run_on_ui(const std::function<void()>& fn) {
    AppState& s = app_state(*impl_);
    // Posting and then waiting on the UI thread would block the very thread that has to run the
    // task.
    if (s.on_ui_thread()) {
        fn();
        return;
    }
    // The promise is shared and `fn` is copied into the task because the wait below can be given
    // up while the task still exists. A promise on this stack would then be gone.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    s.ui->post([fn, done] {
        fn();
        // Set after `fn` has returned, so the waiting caller can rely on its effects being
        // complete.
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
    // Held through the whole loop so that no window can add or remove an outbox meanwhile. The
    // mutex is not recursive: an outbox's emit must not lead back into App::emit or emit_to on
    // this thread.
    std::lock_guard lock(s.outboxes_mutex);
    for (const auto& [label, outbox] : s.outboxes) outbox->emit(event, payload);
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
    AppState& s = app_state(*impl_);
    std::lock_guard lock(s.outboxes_mutex);
    auto it = s.outboxes.find(label);
    // An event for a label without an outbox is dropped, and the sender is not told.
    if (it != s.outboxes.end()) it->second->emit(event, payload);
}

}  // namespace vorn::shell
