#pragma once
// The Gotify tab's test message: posted with curl, the application token handed over on
// curl's standard input so that it never stands on a command line.

#include <string>

#include "gotify_settings.h"
#include "host.h"
#include "result.h"

namespace vorn::app {

// The configuration curl reads from standard input: the two header lines.
core::Result<std::string> gotify_test_config(const std::string& app_token);

// Only `server` and `app_token` are used, as the form holds them (not trimmed).
core::Status send_gotify_test(core::HostSystem& host, const Settings& settings);

}  // namespace vorn::app
