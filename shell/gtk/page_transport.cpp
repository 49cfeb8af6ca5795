#include "page_transport.h"

#include "page_shim.h"

namespace vorn::shell::gtk {

namespace {

// Calls go out as script messages whose replies are the envelopes. Batches come tagged with
// the load count, which the backend writes into this script before each load.
constexpr const char* transport =
    R"JS(  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.vorn;
  const post = handler ? handler.postMessage.bind(handler) : null;
  const LOAD = __LOAD__;
  const current = (load) => load === LOAD;
  const answered = null;)JS";

}  // namespace

std::string page_script(const std::string& label, std::uint64_t load_count) {
    std::string script = transport;
    const std::string_view placeholder = "__LOAD__";
    script.replace(script.find(placeholder), placeholder.size(), std::to_string(load_count));
    return page_shim_source(label, script);
}

}  // namespace vorn::shell::gtk
