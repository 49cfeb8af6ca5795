#pragma once
// Looking into a window's page from outside: for the shell's and the app's window tests.

#include <functional>
#include <string>

#include "app.h"
#include "result.h"

namespace vorn::shell {

// Runs `body` as the body of an async function in the page of `label` and hands its awaited
// value as JSON text (or the exception's text as an error) to `done`, on the UI thread.
void evaluate_in_page(App& app, const std::string& label, const std::string& body,
                      std::function<void(core::Result<std::string>)> done);

// True while the page of `label` is loading.
bool page_loading(App& app, const std::string& label);

// Loads `html` with base address `base_uri` into the window, bypassing the navigation lock,
// so tests can put a page of another origin where only the app's pages may be.
void load_foreign_page(App& app, const std::string& label, const std::string& html,
                       const std::string& base_uri);

}  // namespace vorn::shell
