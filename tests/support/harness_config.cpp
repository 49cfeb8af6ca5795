// The configuration the shell's tests start from, on every platform.

#include "harness.h"

namespace vorn::test {

// Returns a fresh value on each call, so a test can change its copy and pass that to ShellRun
// without affecting other tests. Only the asset table is shared, since the config holds a pointer
// to it.
shell::AppConfig shell_test_config() {
    shell::AppConfig c;
    c.app_id = "com.example.vorn.shelltest";
    c.program_name = "vorn-shell-tests";
    c.product_name = "vorn";
    c.version = "1.4.4";
    c.main_window.label = "main";
    c.main_window.title = "vorn";
    c.main_window.width = 520;
    c.main_window.height = 680;
    c.main_window.min_width = 380;
    c.main_window.min_height = 520;
    c.main_window.visible = true;
    // Scripts fall back to default-src, so inline ones are refused while inline styles are
    // allowed. connect-src does not list 'self', so a page cannot even fetch from its own origin.
    c.csp =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "connect-src ipc: ipc://localhost";
    c.assets = &shell_test_assets();
    shell::UrlScope main_scope{{"https://vorn.example", "https://vorn.example/*"}};
    shell::UrlScope terminal_scope{{"https://*", "http://*"}};
    // Terminal windows get no dialog command, and they may open any http or https address, while
    // the main window is held to one host.
    std::vector<shell::Capability> caps = {
        {"main-capability",
         {"main"},
         {{"plugin:event|listen", {}},
          {"plugin:event|unlisten", {}},
          {"plugin:window|title", {}},
          {"plugin:notification|notify", {}},
          {"plugin:dialog|open", {}},
          {"plugin:opener|open_url", main_scope}}},
        {"terminal-capability",
         {"terminal-*"},
         {{"plugin:event|listen", {}},
          {"plugin:event|unlisten", {}},
          {"plugin:window|title", {}},
          {"plugin:notification|notify", {}},
          {"plugin:opener|open_url", terminal_scope}}},
    };
    c.permissions = shell::resolve_permissions(caps);
    c.updater.endpoints = {
        "https://updates.vorn.example/dl/vorn/stable/app/"
        "{{target}}-{{arch}}-{{bundle_type}}.json"};
    return c;
}

}  // namespace vorn::test
