#pragma once
// Tailscale on Linux: installed from Tailscale's signed package repository when it is
// missing, then signed in, both in the user's terminal. Also the probe for laptop tools.

#include <string>
#include <string_view>

#include "host.h"
#include "result.h"
#include "text_sink.h"

namespace vorn::core {

// Whether `sh -c "command -v {tool}"` finds the tool. The name is a fixed one chosen by the
// caller and goes in unquoted.
bool command_exists(HostSystem& host, std::string_view tool);

// On Linux without `tailscale`: installs it under sudo and runs `sudo tailscale up`.
// Elsewhere, or when it is there, does nothing.
Status install_tailscale(HostSystem& host, Os os, TextSink& sink);

// The root script that adds Tailscale's repository with its signing key and installs the
// package with the distribution's package manager (apt, dnf or yum).
std::string tailscale_install_script();

}  // namespace vorn::core
