#pragma once
// The tray on Linux, apart from the app's one-tray rule: the app makes its tray through it,
// and the tests make and drop trays in a row.

#include <memory>

#include "result.h"
#include "tray.h"

namespace vorn::shell {

// UI thread only.
core::Result<std::unique_ptr<Tray>> make_indicator_tray(TrayOptions options);

}  // namespace vorn::shell
