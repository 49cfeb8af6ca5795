// The runtime's environment through the life of the app. A tray app runs for weeks: its
// renderers crash or hang, its browser process can end, and the runtime is updated under it.
// A renderer that fails is replaced by reloading its page. When the browser process ends, or
// when a newer runtime is announced and no window is shown, the views go, the environment is
// made again once the old browser has let go of the data folder, and each shown window gets a
// new view (a hidden one when it is next shown).

#include <cstdio>

#include "app_impl.h"

namespace vorn::shell {

using win::ComPtr;

namespace {

void say(const std::string& text) {
    std::fprintf(stderr, "vorn: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

core::Status App::Impl::make_environment() {
    environment_coming = true;
    auto created = win::callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this, life = std::weak_ptr<int>(life)](HRESULT hr, ICoreWebView2Environment* made) {
            if (!life.expired()) on_environment(hr, made);
            return S_OK;
        });
    const HRESULT hr =
        loader.create_environment(nullptr, user_data_folder.c_str(), nullptr, created.Get());
    if (FAILED(hr)) {
        environment_coming = false;
        return core::CoreError::message("the web view cannot start: " + win::hresult_text(hr));
    }
    return {};
}

void App::Impl::on_environment(HRESULT hr, ICoreWebView2Environment* made) {
    environment_coming = false;
    if (shutting_down || quitting) return;
    if (FAILED(hr) || !made) {
        core::CoreError error = core::CoreError::message(
            "the web view cannot start: " + win::hresult_text(FAILED(hr) ? hr : E_POINTER));
        if (!started) return fail_start(std::move(error));
        // Asked for again when a window is next shown or made.
        say(error.text());
        return;
    }
    environment = made;
    const std::uint64_t id = ++environment_id;
    browser_running = false;
    // This one runs the newest runtime there is.
    newer_runtime = false;
    EventRegistrationToken token;
    environment->add_NewBrowserVersionAvailable(
        win::callback<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
            [this, life = std::weak_ptr<int>(life), id](ICoreWebView2Environment*, IUnknown*) {
                if (life.expired() || id != environment_id) return S_OK;
                newer_runtime = true;
                take_newer_runtime_later();
                return S_OK;
            })
            .Get(),
        &token);
    // Older runtimes do not say when their browser process has ended.
    if (ComPtr<ICoreWebView2Environment5> environment5; SUCCEEDED(environment.As(&environment5)))
        environment5->add_BrowserProcessExited(
            win::callback<ICoreWebView2BrowserProcessExitedEventHandler>(
                [this, life = std::weak_ptr<int>(life), id](
                    ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) {
                    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind =
                        COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
                    if (args) args->get_BrowserProcessExitKind(&kind);
                    if (!life.expired()) on_browser_exited(id, kind);
                    return S_OK;
                })
                .Get(),
            &token);
    if (!started) return start_primary();
    for (auto& [label, w] : windows)
        if (w->visible) ensure_view(*w);
}

void App::Impl::renew_environment(std::uint64_t id) {
    // Once per environment: every view of a failed browser says so.
    if (shutting_down || id != environment_id || !environment) return;
    newer_runtime = false;
    for (auto& [label, w] : windows) close_view(*w);
    ComPtr<ICoreWebView2Environment5> environment5;
    const bool told_of_exit = SUCCEEDED(environment.As(&environment5));
    if (told_of_exit && browser_running) {
        // The next environment may use the data folder only once this browser has let go of it.
        ending = std::move(environment);
        ending_id = id;
        return;
    }
    environment.Reset();
    if (core::Status made = make_environment(); !made) say(made.error().text());
}

void App::Impl::on_browser_exited(std::uint64_t id, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    if (shutting_down) return;
    if (ending && id == ending_id) {
        ending.Reset();
        if (core::Status made = make_environment(); !made) say(made.error().text());
        return;
    }
    if (id != environment_id) return;
    browser_running = false;
    // A browser that ended normally (its last view closed) starts again with the next view.
    if (kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED) {
        say("the web view's browser process ended: it starts again");
        ui->post([this, id] { renew_environment(id); });
    }
}

void App::Impl::take_newer_runtime_later() {
    ui->post([this] {
        if (!newer_runtime || shutting_down) return;
        for (const auto& [label, w] : windows)
            if (w->visible) return;
        renew_environment(environment_id);
    });
}

void App::Impl::watch_processes(const std::shared_ptr<WindowState>& w) {
    std::weak_ptr<WindowState> weak = w;
    EventRegistrationToken token;
    w->view->add_ProcessFailed(
        win::callback<ICoreWebView2ProcessFailedEventHandler>(
            [weak, view = w->view.Get()](ICoreWebView2*,
                                         ICoreWebView2ProcessFailedEventArgs* args) {
                auto state = weak.lock();
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                if (state && args && SUCCEEDED(args->get_ProcessFailedKind(&kind)))
                    state->impl->on_process_failed(*state, view, kind);
                return S_OK;
            })
            .Get(),
        &token);
}

void App::Impl::on_process_failed(WindowState& w, ICoreWebView2* view,
                                  COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // A view this window has let go of already.
    if (view != w.view.Get()) return;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // A hung renderer is reported again every few seconds until it answers: each
            // report loads the page anew, which also replaces a renderer that never does.
            say("the page of window " + w.label +
                (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                     ? " has ended: it is loaded again"
                     : " does not answer: it is loaded again"));
            w.view->Reload();
            return;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
            // Not from inside the view's own event: the views are closed from the loop.
            const std::uint64_t id = environment_id;
            ui->post([this, id] { renew_environment(id); });
            return;
        }
        default:
            // The runtime replaces the other processes itself; the pages have no frames.
            return;
    }
}

}  // namespace vorn::shell
