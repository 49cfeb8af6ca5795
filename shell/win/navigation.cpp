// The view stays on the app's own pages: navigation elsewhere, frames, new windows and downloads
// are refused, and so is every permission a page could ask for. Each new document counts a load,
// so that nothing meant for the document before reaches it: counted when it takes the old one's
// place (ContentLoading), not when its navigation starts, since a navigation that starts may
// never get there (a file the runtime downloads instead, a navigation another one overtakes)
// and the document shown then stays.

#include "app_impl.h"
#include "bridge.h"
#include "runtime_text.h"

namespace vorn::shell {

using win::ComPtr;

void App::Impl::guard_navigation(const std::shared_ptr<WindowState>& w) {
    std::weak_ptr<WindowState> weak = w;
    ICoreWebView2* view = w->view.Get();
    EventRegistrationToken token;

    view->add_NavigationStarting(
        win::callback<ICoreWebView2NavigationStartingEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                auto state = weak.lock();
                const bool foreign_allowed = state && state->allow_foreign_once;
                if (state) state->allow_foreign_once = false;
                const std::string uri =
                    win::runtime_text(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri)
                        .value_or("");
                if (!state || (!is_app_uri(uri) && !foreign_allowed)) return args->put_Cancel(TRUE);
                state->loading = true;
                return S_OK;
            })
            .Get(),
        &token);
    // A new document, whatever its address: a jump within the page loads none.
    view->add_ContentLoading(win::callback<ICoreWebView2ContentLoadingEventHandler>(
                                 [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                     if (auto state = weak.lock()) {
                                         state->tag.clear();
                                         state->outbox->set_load(++state->load);
                                     }
                                     return S_OK;
                                 })
                                 .Get(),
                             &token);
    view->add_NavigationCompleted(
        win::callback<ICoreWebView2NavigationCompletedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                if (auto state = weak.lock()) state->loading = false;
                return S_OK;
            })
            .Get(),
        &token);
    // The pages have no frames; a frame's own requests could leave the app's origin.
    view->add_FrameNavigationStarting(
        win::callback<ICoreWebView2NavigationStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return args->put_Cancel(TRUE);
            })
            .Get(),
        &token);
    // Handled, with no window given: the runtime opens none.
    view->add_NewWindowRequested(
        win::callback<ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                return args->put_Handled(TRUE);
            })
            .Get(),
        &token);
    view->add_PermissionRequested(
        win::callback<ICoreWebView2PermissionRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            })
            .Get(),
        &token);
    if (ComPtr<ICoreWebView2_4> view4; SUCCEEDED(w->view.As(&view4)))
        view4->add_DownloadStarting(
            win::callback<ICoreWebView2DownloadStartingEventHandler>(
                [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                    return args->put_Cancel(TRUE);
                })
                .Get(),
            &token);
}

}  // namespace vorn::shell
