#pragma once
// Small text helpers shared by the whole core: trimming, lossy UTF-8, quoting for the
// shells and configuration formats that values are placed into.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::core {

// Removes characters with the Unicode White_Space property from both ends.
std::string trim(std::string_view text);
std::string trim_start(std::string_view text);
std::string trim_end(std::string_view text);
std::vector<std::string> split(std::string_view text, char sep);
std::vector<std::string> lines(std::string_view text);  // split at '\n', a trailing '\r' dropped
// Every `from` replaced, left to right; what a replacement brings in is not searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

bool is_valid_utf8(std::string_view bytes);
// Every invalid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The code point that starts at bytes[i], with i moved past it. An invalid sequence reads as
// U+FFFD and i moves past the bytes that decode_utf8_lossy replaces with one U+FFFD.
char32_t next_code_point(std::string_view bytes, std::size_t& i);
// C0 controls, DEL and the C1 controls U+0080-U+009F.
bool is_control_code_point(char32_t c);
// The text as UTF-16LE bytes behind a byte order mark, as Windows programs that read
// Unicode from a pipe expect it; invalid UTF-8 becomes U+FFFD.
std::string utf16le_with_bom(std::string_view utf8);
// Base64 with its padding; white space around it, and spaces, tabs and line breaks anywhere
// inside. Strict otherwise: the bits that pad the last character must be zero and nothing may
// follow the padding, so that one text has one reading.
std::optional<std::string> base64_decode(std::string_view text);

// POSIX shell: 'value' with every embedded ' written as '\''.
std::string quote_for_shell(std::string_view value);
// PowerShell: 'value' with each of ' U+2018 U+2019 U+201A U+201B doubled as itself.
std::string quote_powershell(std::string_view value);
// AppleScript string body: \ and " escaped with a backslash.
std::string escape_applescript(std::string_view value);
// curl configuration file value: "value" with \\ and " escaped by a backslash.
std::string curl_config_quote(std::string_view value);
bool has_line_break(std::string_view value);

}  // namespace vorn::core
