#pragma once
// The page interface as WebKit pages get it.

#include <cstdint>
#include <string>

namespace vorn::shell::gtk {

// The user script for the window `label`, for the page of load number `load_count`.
std::string page_script(const std::string& label, std::uint64_t load_count);

}  // namespace vorn::shell::gtk
