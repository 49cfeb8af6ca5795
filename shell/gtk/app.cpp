#include "app.h"

#include "page_probe.h"

namespace vorn::shell {

struct App::Impl {
    AppConfig config;
    std::vector<std::string> args;
};

namespace {
core::CoreError not_ready() {
    return core::CoreError::message("the shell is not running");
}
}  // namespace

App::App(AppConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
}
App::~App() = default;
const AppConfig& App::config() const {
    return impl_->config;
}
void App::set_commands(CommandTable) {}
void App::on_setup(std::function<core::Status(App&)>) {}
void App::on_second_instance(
    std::function<void(App&, const std::vector<std::string>&, const std::string&)>) {}
void App::on_window_event(std::function<void(App&, const WindowEvent&)>) {}
core::Result<int> App::run(int, char**) {
    return not_ready();
}
const std::vector<std::string>& App::args() const {
    return impl_->args;
}
void App::exit(int) {}
void App::post_to_ui(std::function<void()>) {}
void App::run_on_ui(const std::function<void()>& fn) {
    fn();
}
void App::run_async(std::function<void()>) {}
core::Status App::create_window(const WindowOptions&) {
    return not_ready();
}
bool App::has_window(const std::string&) const {
    return false;
}
std::vector<std::string> App::window_labels() const {
    return {};
}
core::Status App::show_window(const std::string&) {
    return not_ready();
}
core::Status App::hide_window(const std::string&) {
    return not_ready();
}
core::Status App::focus_window(const std::string&) {
    return not_ready();
}
bool App::is_window_visible(const std::string&) const {
    return false;
}
core::Status App::close_window(const std::string&) {
    return not_ready();
}
core::Result<Size> App::inner_size(const std::string&) const {
    return not_ready();
}
core::Status App::set_inner_size(const std::string&, Size) {
    return not_ready();
}
core::Result<Position> App::outer_position(const std::string&) const {
    return not_ready();
}
core::Status App::set_outer_position(const std::string&, Position) {
    return not_ready();
}
core::Result<int> App::scale_factor(const std::string&) const {
    return not_ready();
}
void App::emit(const std::string&, const Json&) {}
void App::emit_to(const std::string&, const std::string&, const Json&) {}
core::Status App::open_url(const std::string&) {
    return not_ready();
}
core::Status App::notify(const Notification&) {
    return not_ready();
}
void App::pick_folder(const std::string&, const std::string&,
                      std::function<void(std::optional<std::string>)> done) {
    done(std::nullopt);
}
core::Result<Tray*> App::create_tray(TrayOptions) {
    return not_ready();
}
Tray* App::tray() const {
    return nullptr;
}

void evaluate_in_page(App&, const std::string&, const std::string&,
                      std::function<void(core::Result<std::string>)> done) {
    done(not_ready());
}
bool page_loading(App&, const std::string&) {
    return false;
}
void load_foreign_page(App&, const std::string&, const std::string&, const std::string&) {}

}  // namespace vorn::shell
