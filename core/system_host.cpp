/*
 * Both run methods hand their work to the one platform-specific detail::capture and differ only in
 * whether a deadline goes along; sleep simply blocks the calling thread.
 */
#include "system_host.h"

#include <chrono>
#include <thread>

#include "system_host_capture.h"

namespace vorn::core {

Result<CommandOutput> SystemHost::run_output(const std::string& program, const Args& args,
                                             const std::optional<std::string>& input) {
    return detail::capture(program, args, input, std::nullopt);
}

Result<CommandOutput> SystemHost::run_output_within(const std::string& program, const Args& args,
                                                    const std::optional<std::string>& input,
                                                    std::chrono::milliseconds limit,
                                                    const std::string& late) {
    // The deadline is fixed before the program starts, so starting it uses up part of the limit.
    // The TimeLimit only refers to late, which outlives the call.
    return detail::capture(program, args, input,
                           detail::TimeLimit{std::chrono::steady_clock::now() + limit, late});
}

// sleep_for goes on sleeping through a signal's interruption.
void SystemHost::sleep(Duration d) {
    std::this_thread::sleep_for(std::chrono::seconds(d.seconds) +
                                std::chrono::nanoseconds(d.nanoseconds));
}

}  // namespace vorn::core
