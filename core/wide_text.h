#pragma once
// UTF-8, the core's text, to and from the UTF-16 of the Windows API.

#include <string>
#include <string_view>

namespace vorn::core {

// Invalid UTF-8 becomes U+FFFD, as decode_utf8_lossy does.
std::wstring wide_from_utf8(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace vorn::core
