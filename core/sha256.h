#pragma once

#include <string>
#include <string_view>

namespace vorn::core {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// Each byte as two lower-case hexadecimal digits.
std::string lower_hex(std::string_view bytes);

}  // namespace vorn::core
