/*
 * Reads text as UTF-8 by hand and builds trimming, conversion, Base64 decoding and quoting on
 * plain byte strings, with no state kept between calls. One strict decoder decides what is valid;
 * a companion measures how many bytes a bad sequence takes up, so the lossy decoder and the code
 * point reader skip the same amount. The UTF-16 conversion runs on that reader, and trimming on
 * the strict decoder. The quoting helpers copy bytes and add only the escapes their target syntax
 * needs.
 */
#include "text.h"

#include <cstdint>
#include <optional>

namespace vorn::core {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is invalid.
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t* cp) {
    // Goes through unsigned char because a plain char may be signed, and bytes from 0x80 up would
    // then compare as negative.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    std::size_t len;
    char32_t value;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        value = c & 0x07;
    } else {
        // Continuation bytes (0x80-0xBF) cannot start a sequence, 0xC0 and 0xC1 could only start
        // overlong forms, and 0xF5 and above would exceed U+10FFFF.
        return 0;
    }
    if (i + len > text.size()) {
        // A truncated sequence is invalid as a whole up to the first bad byte.
    }
    for (std::size_t k = 1; k < len; ++k) {
        // The bounds test comes first, so a sequence cut off by the end of the text is rejected
        // before the missing byte is read.
        if (i + k >= text.size() || (b(i + k) & 0xC0) != 0x80) return 0;
        const unsigned char cc = b(i + k);
        // Only the second byte can reveal these cases: overlong forms after 0xE0 and 0xF0,
        // surrogates after 0xED, and values above U+10FFFF after 0xF4.
        if (k == 1) {
            if (c == 0xE0 && cc < 0xA0) return 0;
            if (c == 0xED && cc > 0x9F) return 0;
            if (c == 0xF0 && cc < 0x90) return 0;
            if (c == 0xF4 && cc > 0x8F) return 0;
        }
        // Each continuation byte adds six bits: E2 80 98 goes 0x2, 0x80, 0x2018.
        value = (value << 6) | (cc & 0x3F);
    }
    *cp = value;
    return len;
}

// The number of bytes that form the longest valid prefix of a sequence at text[i]
// (at least 1): the unit that one U+FFFD replaces.
std::size_t invalid_prefix(std::string_view text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c >= 0xF0 && c <= 0xF4   ? 4
                      : c >= 0xE0 && c <= 0xEF ? 3
                      : c >= 0xC2 && c <= 0xDF ? 2
                                               : 1;
    // The lead byte always counts, so callers move forward even on a stray byte. E2 80 41 gives 2
    // and leaves the 41 to be read as a letter; E0 80 gives 1. The range checks must match those
    // in utf8_sequence.
    std::size_t k = 1;
    for (; k < len && i + k < text.size(); ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) break;
        if (k == 1 && ((c == 0xE0 && cc < 0xA0) || (c == 0xED && cc > 0x9F) ||
                       (c == 0xF0 && cc < 0x90) || (c == 0xF4 && cc > 0x8F)))
            break;
    }
    return k;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The run of typographic spaces U+2000 to U+200A; the zero width space U+200B is not
            // included.
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

// The search resumes behind the inserted text, so replacing "a" with "aa" in "aba" gives "aabaa"
// and does not loop on its own output.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

bool is_valid_utf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: one bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i, &cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += invalid_prefix(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// i must be less than bytes.size(), since the lead byte is read unchecked. A U+FFFD really present
// in the text gives the same result as an invalid sequence.
char32_t next_code_point(std::string_view bytes, std::size_t& i) {
    char32_t cp;
    const std::size_t n = utf8_sequence(bytes, i, &cp);
    if (n == 0) {
        i += invalid_prefix(bytes, i);
        return 0xFFFD;
    }
    i += n;
    return cp;
}

bool is_control_code_point(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string utf16le_with_bom(std::string_view utf8) {
    std::string out("\xFF\xFE", 2);
    // An upper bound: no input byte yields more than one 16-bit unit, and a four-byte sequence
    // yields two.
    out.reserve(2 + utf8.size() * 2);
    const auto unit = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = next_code_point(utf8, i);
        // Beyond U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into D83D
        // and DE00, written as 3D D8 00 DE.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

namespace {

// Gives -1 for '=' and white space too; the decoder tells those apart from bad characters.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view untrimmed) {
    constexpr std::string_view space = " \t\r\n";
    // Trimming also removes Unicode spaces at the ends, whereas inside the text only the four
    // characters in `space` are skipped.
    const std::string text = trim(untrimmed);
    std::string out;
    unsigned bits = 0, count = 0;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        const int v = base64_value(text[at]);
        if (v < 0) {
            if (space.find(text[at]) != std::string_view::npos) continue;
            break;
        }
        // At most 12 bits are ever pending, so the mask loses nothing needed and merely drops bits
        // already written out.
        bits = (bits << 6 | static_cast<unsigned>(v)) & 0xFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>(bits >> count & 0xFF));
        }
    }
    // 2 bits left over want "==", 4 want "="; 6 are a character too many.
    if (count > 4 || (bits & ((1u << count) - 1)) != 0) return std::nullopt;
    // Half the leftover bit count is the number of '=' required: "TQ" leaves 4 bits and needs two,
    // "TWE" leaves 2 and needs one. White space between them is skipped without being counted.
    for (unsigned padding = count / 2; padding > 0; ++at) {
        if (at == text.size()) return std::nullopt;
        if (text[at] == '=')
            --padding;
        else if (space.find(text[at]) == std::string_view::npos)
            return std::nullopt;
    }
    while (at < text.size() && space.find(text[at]) != std::string_view::npos) ++at;
    if (at != text.size()) return std::nullopt;
    return out;
}

std::string trim_start(std::string_view text) {
    // Walk code points; invalid bytes are never white space.
    std::size_t begin = 0;
    char32_t cp;
    while (begin < text.size()) {
        const std::size_t n = utf8_sequence(text, begin, &cp);
        if (n == 0 || !is_white_space(cp)) break;
        begin += n;
    }
    return std::string(text.substr(begin));
}

std::string trim_end(std::string_view text) {
    std::size_t end = text.size();
    char32_t cp;
    while (end > 0) {
        // Steps back over continuation bytes to a possible lead byte, at most four bytes in all.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        const std::size_t n = utf8_sequence(text, start, &cp);
        // The sequence must end exactly at `end`. A stray continuation byte after a space thus
        // stops the trimming, and both are kept.
        if (n != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return std::string(text.substr(0, end));
}

std::string trim(std::string_view text) {
    return trim_end(trim_start(text));
}

// Always gives one part more than there are separators: "a,,b" has an empty middle part, and empty
// text gives one empty part.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    // Without this, split's single empty part would count as a line.
    if (text.empty()) return out;
    for (std::string& line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
    }
    // A final '\n' ends the last line and starts no new one: "a\n" is one line, "a\n\n" is two,
    // the second empty.
    if (!text.empty() && text.back() == '\n') out.pop_back();
    return out;
}

// Nothing can be escaped inside single quotes, so each ' closes the string, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
std::string quote_for_shell(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string quote_powershell(std::string_view value) {
    std::string out = "'";
    for (std::size_t i = 0; i < value.size(); ++i) {
        out += value[i];
        if (value[i] == '\'') {
            out += '\'';
        } else if (value.substr(i).starts_with("\xE2\x80") && i + 2 < value.size()) {
            // U+2018 to U+201B are encoded as E2 80 98 to E2 80 9B, so the third byte identifies
            // them.
            const unsigned char third = static_cast<unsigned char>(value[i + 2]);
            out += value[i + 1];
            out += value[i + 2];
            if (third >= 0x98 && third <= 0x9B) out.append(value.substr(i, 3));
            // Together with the loop's own step this passes the three bytes already copied.
            i += 2;
        }
    }
    out += '\'';
    return out;
}

std::string escape_applescript(std::string_view value) {
    std::string out;
    for (char c : value) {
        // Both characters are ASCII and cannot occur within a multi-byte UTF-8 sequence, so going
        // byte by byte splits no character.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string curl_config_quote(std::string_view value) {
    // Callers refuse CR and LF before quoting: curl's configuration is read line by line.
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool has_line_break(std::string_view value) {
    return value.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace vorn::core
