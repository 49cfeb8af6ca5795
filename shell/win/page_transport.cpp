// Stand-in until the WebView2 transport lands: the shim with no way to the backend.
#include "page_transport.h"

#include "page_shim.h"

namespace vorn::shell::win {

std::string page_script(const std::string& label) {
    return page_shim_source(
        label, "  const post = null; const current = () => false; const answered = null;");
}

}  // namespace vorn::shell::win
