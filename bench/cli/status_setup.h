#pragma once
#include <string>

namespace vorn::bench {
// `vorn laptop status` on a connected laptop against the test server, beside its child
// programs run alone. Prints why when this machine cannot run the server; returns the exit
// status for main.
int status_bench(const std::string& vorn, int runs);
}  // namespace vorn::bench
