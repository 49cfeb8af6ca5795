#pragma once
// Opening a web address in the user's browser on Windows.

#include <string>

#include "result.h"

namespace vorn::shell::win {

// Web addresses only (is_web_address); the program registered for http or https opens it.
core::Status open_url(const std::string& url);

}  // namespace vorn::shell::win
