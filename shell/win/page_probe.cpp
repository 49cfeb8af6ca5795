// The tests' look into a page. ExecuteScript hands back the script's value as JSON but does not
// wait for a promise: the body runs as a plain function here, so it cannot await.

#include "page_probe.h"

#include "app_impl.h"
#include "wide_text.h"

namespace vorn::shell {

void evaluate_in_page(App& app, const std::string& label, const std::string& body,
                      std::function<void(core::Result<std::string>)> done) {
    WindowState* w = app.impl().find(label);
    if (!w || !w->view) {
        done(core::CoreError::message("there is no page in a window labelled " + label));
        return;
    }
    const std::wstring script = core::wide_from_utf8("(() => {\n" + body + "\n})()");
    auto finished =
        win::callback<ICoreWebView2ExecuteScriptCompletedHandler>([done](HRESULT hr, LPCWSTR json) {
            if (FAILED(hr))
                done(core::CoreError::message("the script failed: " + win::hresult_text(hr)));
            else
                done(json ? core::utf8_from_wide(json) : std::string("null"));
            return S_OK;
        });
    if (HRESULT hr = w->view->ExecuteScript(script.c_str(), finished.Get()); FAILED(hr))
        done(core::CoreError::message("the script failed: " + win::hresult_text(hr)));
}

bool page_loading(App& app, const std::string& label) {
    WindowState* w = app.impl().find(label);
    return w && w->loading;
}

void load_foreign_page(App& app, const std::string& label, const std::string& html,
                       const std::string&) {
    WindowState* w = app.impl().find(label);
    if (!w || !w->view) return;
    // The runtime gives a page from text a document of no origin; the base is not applied.
    w->allow_foreign_once = true;
    w->view->NavigateToString(core::wide_from_utf8(html).c_str());
}

}  // namespace vorn::shell
