#pragma once
// The page interface as WebView2 pages get it. Portable source: the page tests run it in
// Chromium on Linux.

#include <string>
#include <string_view>

namespace vorn::shell::win {

// The origin the pages are served under: a plain-HTTP host that the view answers itself and
// that the engine counts as a secure context.
inline constexpr std::string_view page_origin = "http://vorn.localhost";

// The script for the window `label`, registered once for every document of its view.
std::string page_script(const std::string& label);

}  // namespace vorn::shell::win
