// A WebDriver (WebKitWebDriver) driving the app's main window from outside, as the window
// tests do. Compiled in only with VORN_TEST_AUTOMATION, and even then allowed only when the
// process is started with VORN_TEST_WEBDRIVER=1: a shipped app never lets anything steer it.

#include "automation.h"

#include <cstdlib>
#include <cstring>

#include "app_impl.h"
#include "config.h"

namespace vorn::shell {

#ifdef VORN_TEST_AUTOMATION

namespace {

// The session asks for a browsing context; it gets the main window's view, whose page the
// test then drives. No other view is ever handed out.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& impl = *static_cast<App::Impl*>(data);
    WindowState* main = impl.find("main");
    if (!main || !main->view) return nullptr;
    gtk_widget_show(main->window);
    return main->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& impl = *static_cast<App::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl.config.program_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

bool webdriver_requested() {
    const char* asked = std::getenv("VORN_TEST_WEBDRIVER");
    return asked && std::strcmp(asked, "1") == 0;
}

void App::Impl::allow_automation_if_asked() {
    if (!webdriver_requested()) return;
    automation = true;
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
}

#else

bool webdriver_requested() {
    return false;
}

void App::Impl::allow_automation_if_asked() {}

#endif

}  // namespace vorn::shell
