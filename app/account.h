#pragma once
// The account view's commands: device-code sign-in, the account with its servers, sign-out,
// and opening web addresses in the user's browser.

#include <functional>
#include <string>

#include "app.h"
#include "host.h"
#include "json.h"
#include "result.h"

namespace vorn::app {

// Hands an address to the desktop's default handler; the app's is shell::App::open_url.
using UrlOpener = std::function<core::Status(const std::string&)>;

// COMPUTERNAME when it is set and not empty, otherwise "laptop".
std::string device_name();

core::Result<shell::Json> account(core::HostSystem& host, core::Os os);
// Starts a device sign-in and opens its verification address; the reply is the device start.
core::Result<shell::Json> sign_in(core::HostSystem& host, const UrlOpener& open);
// "pending", "approved" or "expired".
core::Result<shell::Json> sign_in_poll(core::HostSystem& host, core::Os os,
                                       const std::string& device_code);
core::Result<shell::Json> sign_out(core::HostSystem& host, core::Os os);

// Opens a well-formed http or https address; anything else fails with
// "not a web address: {url}" and opens nothing.
core::Result<shell::Json> open_link(const std::string& url, const UrlOpener& open);
core::Status open_in_browser(shell::App& app, const std::string& url);

}  // namespace vorn::app
