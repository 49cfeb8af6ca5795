#pragma once
// The app's built-in pictures (app/icons/), embedded at build time.

#include <span>

namespace vorn::app {

// The coloured icon: every window's default icon and the coloured tray icon.
extern const std::span<const unsigned char> app_icon_png;
// The monochrome tray icon: 44 x 44 RGBA, black, the shape in the alpha channel alone.
extern const std::span<const unsigned char> tray_mono_png;

}  // namespace vorn::app
