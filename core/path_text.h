#pragma once
// Paths to and from the UTF-8 the core's text is in. A plain std::string to path conversion
// (and a file opened from a narrow name) goes through the C runtime's code page on Windows,
// which turns every name outside ASCII into another name: text meant as a path comes in and
// goes out through these two instead. On POSIX both keep the bytes as they are.

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::core {

// Invalid UTF-8 becomes U+FFFD on Windows, as wide_from_utf8 does.
std::filesystem::path path_from_utf8(std::string_view text);
// A Windows name that has no UTF-8 form (an unpaired surrogate) gets U+FFFD in its place
// rather than throwing, as path::string() does.
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace vorn::core
