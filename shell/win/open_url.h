#pragma once
// Web addresses in the user's default browser.

#include <string>

#include "result.h"

namespace vorn::shell::win {

core::Status open_url(const std::string& url);  // any thread

}  // namespace vorn::shell::win
