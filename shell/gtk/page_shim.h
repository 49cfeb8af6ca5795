#pragma once
// The page interface injected at document start into the app's own pages.

#include <cstdint>
#include <string>

namespace vorn::shell::gtk {

// The user script for the window `label`, for the page of load number `load_count`.
std::string page_shim_source(const std::string& label, std::uint64_t load_count);

}  // namespace vorn::shell::gtk
