#pragma once
// The page interface, window.vornShell, injected at document start into the app's own pages
// (it checks the origin itself and stays out of every other page).

#include <string>
#include <string_view>

namespace vorn::shell {

// The interface for the window `label`, around the backend's `transport`: script that runs
// first inside it and defines how it reaches the backend (or returns, which leaves the page
// without the interface):
//   post(text)              sends one call; a Promise of the envelope as JSON text (null: the
//                           bridge is not there)
//   current(tag)            whether a batch tagged `tag` is meant for this document
//   answered(id, envelope)  takes the answers that come in batches (null: none do)
// and the shim gives it, for its event listeners:
//   raise(name, payload)    runs the page's handlers of event `name`, as a delivered event does
// Batches (shell/delivery.h) come to window.__vornShell.deliver(tag, text, chunks).
// The interface is made only on pages of `origin`; without it, of this backend's app_origin().
std::string page_shim_source(const std::string& label, std::string_view transport,
                             std::string_view origin);
std::string page_shim_source(const std::string& label, std::string_view transport);

}  // namespace vorn::shell
