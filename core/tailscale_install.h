#pragma once
// Tailscale on Linux: installed from Tailscale's signed package repository when it is
// missing, then signed in, elevated the caller's way. Also the probe for laptop tools.

#include <string>
#include <string_view>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::core {

// Whether `sh -c "command -v {tool}"` finds the tool. The name is a fixed one chosen by the
// caller and goes in unquoted.
bool command_exists(HostSystem& host, std::string_view tool);

// On Linux without `tailscale`: installs it and runs `tailscale up`, both elevated as the
// caller elevates (sudo in the terminal; the app's own way otherwise, with the sign-in's
// output written to the sink). Elsewhere, or when it is there, does nothing.
Status install_tailscale(HostSystem& host, Os os, Elevation elevation, TextSink& sink);

// The root script that adds Tailscale's repository with its signing key and installs the
// package with the distribution's package manager (apt, dnf or yum).
std::string tailscale_install_script();

}  // namespace vorn::core
