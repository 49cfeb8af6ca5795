#pragma once
// UTF-8, the core's text, to and from the UTF-16 of the Windows API.

#include <string>
#include <string_view>
#include <vector>

namespace vorn::core {

// Invalid UTF-8 becomes U+FFFD, as decode_utf8_lossy does.
std::wstring wide_from_utf8(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);
// A child's environment as CreateProcessW takes it: NAME=VALUE entries, each ended by a zero,
// the block by one more (two when there is no entry).
std::wstring environment_block(const std::vector<std::string>& entries);

}  // namespace vorn::core
