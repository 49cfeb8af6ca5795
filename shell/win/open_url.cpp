// Stand-in until the opener half lands.
#include "open_url.h"

namespace vorn::shell::win {

core::Status open_url(const std::string& url) {
    return core::CoreError::message("cannot open " + url);
}

}  // namespace vorn::shell::win
