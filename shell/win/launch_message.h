#pragma once
// What a later launch of the app hands the running one: its arguments and working folder, as
// bytes that every field of is counted, so a message of another program or a cut-off one
// reads as nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::shell::win {

struct LaunchMessage {
    std::vector<std::string> args;
    std::string cwd;
};

// Large enough for any Windows command line (32,767 UTF-16 units, at most 3 bytes each in
// UTF-8) and a long folder path, small enough that a hostile message costs nothing.
inline constexpr std::size_t launch_message_max_bytes = 1 << 20;

std::string encode_launch_message(const LaunchMessage& message);
// Nothing unless every count fits, nothing is left over and every text is UTF-8.
std::optional<LaunchMessage> decode_launch_message(std::string_view bytes);

}  // namespace vorn::shell::win
