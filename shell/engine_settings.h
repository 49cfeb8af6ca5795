#pragma once

namespace vorn::shell {

// Removes the settings by which the web engine, once started, would open the pages to any
// program that can reach a port (its inspector servers). The first call in main, before any
// thread or the toolkit starts.
void forget_engine_debug_settings();

}  // namespace vorn::shell
