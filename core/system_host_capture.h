#pragma once
// The platform step behind SystemHost::run_output and run_output_within: each system's half
// starts the program, feeds it its input, drains both of its pipes and ends it when its time
// is up.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "host.h"

namespace vorn::core::detail {

// A run that may not last past `deadline`; `late` is its failure's text.
struct TimeLimit {
    std::chrono::steady_clock::time_point deadline;
    const std::string& late;

    // What a wait may take now, rounded up to whole milliseconds and at most `most`; 0 once
    // the time is up.
    long long wait_ms(long long most) const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return std::clamp<long long>(left.count(), 0, most);
    }
    bool over() const { return std::chrono::steady_clock::now() >= deadline; }
};

Result<CommandOutput> capture(const std::string& program, const Args& args,
                              const std::optional<std::string>& input,
                              const std::optional<TimeLimit>& limit);

}  // namespace vorn::core::detail
