#pragma once
// The page interface as WebView2 pages get it.

#include <string>
#include <string_view>

namespace vorn::shell::win {

inline constexpr std::string_view page_origin = "http://vorn.localhost";

// The whole page script of the window `label`.
std::string page_script(const std::string& label);

}  // namespace vorn::shell::win
