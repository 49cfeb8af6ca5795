#pragma once
// Opening web addresses in the user's browser.

#include <string_view>

#include "result.h"

namespace vorn::shell {

// True for an address in UTF-8 of scheme exactly http or https, then "://", a non-empty host
// (name, IPv4 or [IPv6]) with an optional port, and no space, control character (C0, DEL or
// C1), bidirectional control (U+202A-U+202E, U+2066-U+2069) or backslash.
bool is_web_address(std::string_view url);

// "not a web address: {url}"
std::string not_web_address_text(std::string_view url);

}  // namespace vorn::shell
